// The upper half of a request document: method, URL and Send, the section tabs with their badges,
// and the chosen section. It edits the draft and always shows the effective request, so shared
// headers, automatic headers and authentication rows appear read-only where they apply.
import { forwardRef, useMemo, type ReactNode } from "react";
import { flushPendingEdits } from "@/lib/pending-edits";
import type { GraphQLSchema } from "graphql";
import {
  type AuthContext,
  effectiveRequest,
  requestHeaderRows,
  requestParamRows,
  type WorkspaceRequestConfig,
  type TraceIntegration,
} from "@/engine";
import type { TokenRuntime } from "@/features/auth";
import type { AuthRecord } from "@/model/auth-defaults";
import { GRAPHQL_REQUEST_SECTIONS, REQUEST_SECTIONS } from "@/model/request-defaults";
import { derivePathParams, parseQueryRows } from "@/model/url-params";
import type { Request } from "@/model/workspace";
import { isValidHeaderName } from "@/fields";
import { RequestBar } from "./request-bar";
import { SectionPanel } from "./section-panel";
import { SectionTabs, type SectionFacts } from "./section-tabs";
import type { RequestSectionId } from "./sections";

export interface RequestComposerProps {
  draft: Request;
  onDraftChange: (draft: Request) => void;
  onSend: () => void;
  sending: boolean;
  elapsed: number;
  authContext: AuthContext;
  /** The request's OAuth token runtime, shared with its send. */
  tokenRuntime?: TokenRuntime;
  /** Stores a token obtained for an inherited profile or schema connection into it. */
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void;
  activeSection: RequestSectionId;
  onSectionChange: (section: RequestSectionId) => void;
  detailsCollapsed?: boolean;
  onToggleDetails?: () => void;
  urlInvalid: boolean;
  kind: "http" | "graphql";
  workspaceConfig: WorkspaceRequestConfig;
  onImportCurl: (text: string) => void;
  onOpenCode: () => void;
  onOpenLink: (url: string) => void;
  integrations?: readonly TraceIntegration[];
  onAddTraceProvider?: () => void;
  historyAction?: ReactNode;
  /** The schema connection picker of a GraphQL request. */
  schemaSelector?: ReactNode;
  /** Opens the schema connection the GraphQL request is bound to. */
  onOpenSchema?: () => void;
  historicalStartedAt?: number;
  /** The schema of the connection a GraphQL request is bound to, parsed; null without one. */
  schema?: GraphQLSchema | null;
  onOpenGraphqlType?: (name: string) => void;
  /** Sends the request with this operation, from a Send button of the query editor. */
  onRunOperation?: (name: string) => void;
  /** Sections that other parts of the workbench render (authentication, the GraphQL query). */
  renderSection?: (section: RequestSectionId) => ReactNode | undefined;
}

export const RequestComposer = forwardRef<HTMLInputElement, RequestComposerProps>(
  function RequestComposer(props, urlRef) {
    const { draft, onDraftChange, kind, workspaceConfig, authContext, activeSection, detailsCollapsed = false } = props;
    const effective = useMemo(() => effectiveRequest(draft, kind, workspaceConfig), [draft, kind, workspaceConfig]);
    const headerRows = useMemo(() => requestHeaderRows(effective, authContext), [effective, authContext]);
    const paramRows = useMemo(() => requestParamRows(effective, authContext), [effective, authContext]);
    // A connection the request is bound to owns its endpoint, also while it equals the request's own URL.
    const schemaId = draft.graphql?.schemaId;
    const managedEndpoint =
      kind === "graphql" &&
      schemaId !== undefined &&
      (workspaceConfig.schemaConnections ?? []).some((connection) => connection.id === schemaId);
    const sections: readonly RequestSectionId[] = kind === "graphql" ? GRAPHQL_REQUEST_SECTIONS : REQUEST_SECTIONS;

    /** Edits made on the effective request keep the draft's own URL while a schema connection owns it. */
    const commit = (next: Request) => {
      onDraftChange(
        managedEndpoint ? { ...next, url: draft.url, params: draft.params, pathParams: draft.pathParams } : next,
      );
    };
    const setUrl = (url: string) =>
      onDraftChange({
        ...draft,
        url,
        params: parseQueryRows(url, draft.params),
        pathParams: derivePathParams(url, draft.pathParams),
      });

    const facts: SectionFacts = {
      bodyType: draft.body.type,
      authType: effective.auth.type,
      paramCount:
        paramRows.filter((row) => row.enabled && row.key.trim() !== "").length +
        effective.pathParams.filter((row) => row.enabled && row.key.trim() !== "").length,
      headerCount: headerRows.filter((row) => row.enabled && row.name.trim() !== "").length,
      headersInvalid: headerRows.some((row) => !isValidHeaderName(row.name)),
    };

    const selectSection = (section: RequestSectionId) => {
      // The section shown next reads the request as the fields show it.
      flushPendingEdits();
      props.onSectionChange(section);
      if (detailsCollapsed) props.onToggleDetails?.();
    };

    return (
      <div className="flex min-h-0 flex-1 flex-col gap-ui-2">
        <RequestBar
          ref={urlRef}
          kind={kind}
          draft={draft}
          onDraftChange={onDraftChange}
          onUrlChange={setUrl}
          managedEndpoint={managedEndpoint ? effective.url : null}
          urlInvalid={props.urlInvalid}
          onImportCurl={props.onImportCurl}
          onOpenSchema={props.onOpenSchema}
          schemaSelector={props.schemaSelector}
          onSend={props.onSend}
          sending={props.sending}
          elapsed={props.elapsed}
        />
        <SectionTabs
          sections={sections}
          activeSection={activeSection}
          detailsCollapsed={detailsCollapsed}
          facts={facts}
          onSelect={selectSection}
          onOpenCode={props.onOpenCode}
          onToggleDetails={props.onToggleDetails}
          historyAction={props.historyAction}
          historicalStartedAt={props.historicalStartedAt}
        />
        <div
          role="region"
          aria-label="request-details"
          id={`request-section-${activeSection}`}
          hidden={detailsCollapsed}
          inert={detailsCollapsed || undefined}
          className="flex min-h-0 flex-1 flex-col overflow-auto"
        >
          <SectionPanel
            {...props}
            section={activeSection}
            effective={effective}
            headerRows={headerRows}
            paramRows={paramRows}
            commit={commit}
          />
        </div>
      </div>
    );
  },
);
