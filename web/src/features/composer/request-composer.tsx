// The upper half of a request document: method, URL and Send, the section tabs with their badges,
// and the chosen section. It edits the draft and always shows the effective request, so shared
// headers, automatic headers and authentication rows appear read-only where they apply.
import { ChevronDown, ChevronUp, Code2, History, Waypoints } from "lucide-react";
import { forwardRef, useMemo, type FormEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { flushPendingEdits } from "@/lib/pending-edits";
import type { GraphQLSchema } from "graphql";
import {
  type AuthContext,
  applyHeaderEdits,
  applyParamEdits,
  effectiveRequest,
  requestHeaderRows,
  requestParamRows,
  type WorkspaceRequestConfig,
  type TraceIntegration,
} from "@/engine";
import type { TokenRuntime } from "@/features/auth";
import { GraphqlQueryPanel } from "@/features/graphql";
import { historyDateTime } from "@/features/history";
import { AUTH_TYPE_OPTIONS, type AuthRecord } from "@/model/auth-defaults";
import { BODY_TYPE_OPTIONS, GRAPHQL_REQUEST_SECTIONS, REQUEST_SECTIONS } from "@/model/request-defaults";
import { derivePathParams, parseQueryRows } from "@/model/url-params";
import { createEmptyRow } from "@/model/request-rows";
import { looksLikeCurl } from "@/features/import";
import type { ParamRow, Request } from "@/model/workspace";
import { Button } from "@/ui";
import { RequestAuthSection } from "./auth-section";
import { BodyEditor } from "./body-editor";
import { DocumentationEditor } from "./documentation-editor";
import { HeadersEditor, KeyValueEditor, isValidHeaderName } from "@/fields";
import type { VariableActions as TemplateVariableActions } from "@/fields";
import { MethodPicker } from "./method-picker";
import { RequestSettings } from "./request-settings";
import { SECTION_TEXT, type RequestSectionId } from "./sections";
import { ManagedEndpointField, UrlField } from "./url-field";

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
  templateVariableActions?: TemplateVariableActions;
  /** Sections that other parts of the workbench render (authentication, the GraphQL query). */
  renderSection?: (section: RequestSectionId) => ReactNode | undefined;
}

function Dot({ className, label, title }: { className?: string; label?: string; title?: string }) {
  return (
    <span
      role={label ? "img" : undefined}
      aria-label={label}
      title={title}
      className={mergeClassNames("inline-block size-ui-1-5 rounded-full bg-action-brand", className)}
    />
  );
}

const Count = ({ value }: { value: number }) => (
  <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs text-content-secondary">{value}</span>
);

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

    const paramCount =
      paramRows.filter((row) => row.enabled && row.key.trim() !== "").length +
      effective.pathParams.filter((row) => row.enabled && row.key.trim() !== "").length;
    const headersInvalid = headerRows.some((row) => !isValidHeaderName(row.name));
    const headerCount = headerRows.filter((row) => row.enabled && row.name.trim() !== "").length;
    const bodyLabel = BODY_TYPE_OPTIONS.find((option) => option.value === draft.body.type)?.label ?? draft.body.type;

    const badge = (section: RequestSectionId): ReactNode => {
      switch (section) {
        case "body":
          return draft.body.type === "none" ? null : <Dot title={`Body format: ${bodyLabel}`} />;
        case "query":
          return paramCount > 0 ? <Count value={paramCount} /> : null;
        case "auth":
          return effective.auth.type === "none" ? null : (
            <Dot
              label={`Auth: ${effective.auth.type}`}
              title={AUTH_TYPE_OPTIONS.find((option) => option.value === effective.auth.type)?.label}
            />
          );
        case "headers":
          return headersInvalid ? (
            <Dot className="bg-accent-red" label="Headers contain validation errors" />
          ) : headerCount > 0 ? (
            <Count value={headerCount} />
          ) : null;
        default:
          return null;
      }
    };

    const submit = (event: FormEvent) => {
      event.preventDefault();
      props.onSend();
    };

    const selectSection = (section: RequestSectionId) => {
      // The section shown next reads the request as the fields show it.
      flushPendingEdits();
      props.onSectionChange(section);
      if (detailsCollapsed) props.onToggleDetails?.();
    };

    const panel = (): ReactNode => {
      const outside = props.renderSection?.(activeSection);
      if (outside !== undefined) return outside;
      switch (activeSection) {
        case "query":
          return (
            <div className="flex flex-col gap-ui-3">
              {effective.pathParams.length > 0 && (
                <KeyValueEditor<ParamRow & { keyReadOnly?: boolean; deletable?: boolean }>
                  holdTyping
                  title="Path params"
                  keyLabel="path parameter"
                  keyPlaceholder="param_name"
                  valuePlaceholder="value"
                  keyTextClassName="text-accent-orange"
                  entries={effective.pathParams.map((row) => ({ ...row, keyReadOnly: true, deletable: false }))}
                  createEmptyEntry={(rows) => createEmptyRow(rows, "path-param")}
                  onEntriesChange={(rows) =>
                    commit({
                      ...draft,
                      pathParams: rows
                        .filter((row) => row.key !== "")
                        .map(({ id, key, value, enabled }) => ({ id, key, value, enabled })),
                    })
                  }
                />
              )}
              <KeyValueEditor
                holdTyping
                title="Query params"
                keyLabel="query parameter"
                keyPlaceholder="params_name"
                valuePlaceholder="value"
                keyTextClassName="text-accent-orange"
                entries={paramRows}
                createEmptyEntry={(rows) => createEmptyRow(rows, "param")}
                onEntriesChange={(rows) =>
                  commit({
                    ...applyParamEdits({ ...draft, auth: effective.auth }, rows, authContext),
                    auth: draft.auth,
                  })
                }
              />
            </div>
          );
        case "headers":
          return (
            <HeadersEditor
              holdTyping
              headers={headerRows}
              onHeadersChange={(rows) =>
                commit({ ...applyHeaderEdits({ ...draft, auth: effective.auth }, rows, authContext), auth: draft.auth })
              }
              onWorkspaceHeaderEnabledChange={(id, enabled) =>
                onDraftChange({
                  ...draft,
                  workspace: {
                    ...draft.workspace,
                    headersEnabled: enabled ? true : draft.workspace.headersEnabled,
                    headerOverrides: { ...draft.workspace.headerOverrides, [id]: enabled },
                  },
                })
              }
            />
          );
        case "auth":
          return (
            <RequestAuthSection
              draft={draft}
              effectiveAuth={effective.auth}
              onDraftChange={commit}
              authContext={authContext}
              tokenRuntime={props.tokenRuntime}
              onSourceAuthChange={props.onSourceAuthChange}
            />
          );
        case "body":
          return (
            <BodyEditor
              body={draft.body}
              onBodyChange={(body) => onDraftChange({ ...draft, body })}
              templateVariableActions={props.templateVariableActions}
            />
          );
        case "settings":
          return (
            <RequestSettings
              request={draft}
              onRequestChange={onDraftChange}
              integrations={props.integrations ?? []}
              tracePropagation={workspaceConfig.tracePropagation}
              onAddTraceProvider={props.onAddTraceProvider}
            />
          );
        case "gql-query":
          if (!draft.graphql) break;
          return (
            <GraphqlQueryPanel
              value={draft.graphql}
              onChange={(graphql) => commit({ ...draft, graphql })}
              schema={props.schema ?? null}
              {...(props.onOpenGraphqlType ? { onOpenType: props.onOpenGraphqlType } : {})}
              {...(props.onRunOperation ? { onRunOperation: props.onRunOperation } : {})}
              {...(props.templateVariableActions ? { templateVariableActions: props.templateVariableActions } : {})}
            />
          );
        case "docs":
          return (
            <DocumentationEditor
              documentation={draft.documentation}
              onDocumentationChange={(documentation) => onDraftChange({ ...draft, documentation })}
              onOpenLink={props.onOpenLink}
            />
          );
      }
      return (
        <div className="flex flex-col gap-ui-1 p-ui-2">
          <h3 className="text-ui-sm font-medium">{SECTION_TEXT[activeSection].label}</h3>
          <p className="text-ui-xs text-content-tertiary">{SECTION_TEXT[activeSection].description}</p>
        </div>
      );
    };

    const elapsedMs = Math.round(props.elapsed);
    return (
      <div className="flex min-h-0 flex-1 flex-col gap-ui-2">
        <form onSubmit={submit} className="flex items-center gap-ui-2" aria-label="Request">
          {kind === "graphql" ? (
            <span className="rounded-ui-sm bg-action-graphql-surface px-ui-2 font-code text-ui-xs text-action-graphql">
              GQL
            </span>
          ) : (
            <MethodPicker method={draft.method} onMethodChange={(method) => onDraftChange({ ...draft, method })} />
          )}
          {managedEndpoint ? (
            <ManagedEndpointField
              endpoint={effective.url}
              {...(props.onOpenSchema ? { onOpenConnection: props.onOpenSchema } : {})}
            />
          ) : (
            <UrlField
              ref={urlRef}
              url={draft.url}
              onUrlChange={setUrl}
              invalid={props.urlInvalid}
              looksLikeCurl={looksLikeCurl}
              onPasteCurl={props.onImportCurl}
            />
          )}
          {kind === "graphql" && props.onOpenSchema && (
            <Button
              type="button"
              variant="ghost"
              size="icon"
              aria-label="Open GraphQL schema"
              title="Open Schema Connection"
              onClick={props.onOpenSchema}
            >
              <Waypoints aria-hidden="true" className="size-ui-4" />
            </Button>
          )}
          {kind === "graphql" && props.schemaSelector}
          {props.sending ? (
            <Button
              type="button"
              variant={kind === "graphql" ? "graphql" : "http"}
              aria-label={`Request running, ${elapsedMs} milliseconds. Press Escape to cancel`}
            >
              <span aria-hidden="true" className="size-ui-2 animate-pulse rounded-full bg-yorl-base" />
              <span>Running ·</span>
              <span>{elapsedMs} ms</span>
              <span aria-hidden="true" className="h-ui-3 border-l border-yorl-base" />
              <span>esc</span>
            </Button>
          ) : (
            <Button type="submit" variant={kind === "graphql" ? "graphql" : "http"}>
              Send
            </Button>
          )}
        </form>
        <div className="flex items-center gap-ui-2">
          <div role="tablist" aria-label="Request options" className="flex min-w-0 flex-1 gap-ui-1 overflow-x-auto">
            {sections.map((section) => {
              const selected = section === activeSection && !detailsCollapsed;
              return (
                <button
                  key={section}
                  type="button"
                  role="tab"
                  id={`request-tab-${section}`}
                  aria-controls={`request-section-${section}`}
                  aria-selected={selected}
                  tabIndex={selected ? 0 : -1}
                  onClick={() => selectSection(section)}
                  // A press leaves the keyboard where it is: the web view delivers a pointer press
                  // before keys still on their way to the page, and those keys then belong to the
                  // field they were typed into, not to the tab.
                  onMouseDown={(event) => event.preventDefault()}
                  className={mergeClassNames(
                    "ui-focus-ring flex items-center gap-ui-1 rounded-ui-sm px-ui-2 py-ui-1 text-ui-sm",
                    selected ? "bg-yorl-highlight text-content-primary" : "text-content-tertiary",
                  )}
                >
                  {SECTION_TEXT[section].label}
                  {badge(section)}
                </button>
              );
            })}
          </div>
          {props.historyAction}
          {props.historicalStartedAt !== undefined && (
            <span
              title={`Historical request · ${historyDateTime(props.historicalStartedAt)}`}
              className="flex items-center gap-ui-1 text-ui-xs text-content-tertiary"
            >
              <History aria-hidden="true" className="size-ui-3" />
              Historical request
            </span>
          )}
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label="Open request code"
            title="Request code"
            onClick={() => {
              flushPendingEdits();
              props.onOpenCode();
            }}
          >
            <Code2 aria-hidden="true" className="size-ui-4" />
          </Button>
          {props.onToggleDetails && (
            <Button
              type="button"
              variant="ghost"
              size="icon"
              aria-label={detailsCollapsed ? "Expand request details" : "Collapse request details"}
              onClick={props.onToggleDetails}
            >
              {detailsCollapsed ? (
                <ChevronDown aria-hidden="true" className="size-ui-4" />
              ) : (
                <ChevronUp aria-hidden="true" className="size-ui-4" />
              )}
            </Button>
          )}
        </div>
        <div
          role="region"
          aria-label="request-details"
          id={`request-section-${activeSection}`}
          hidden={detailsCollapsed}
          inert={detailsCollapsed || undefined}
          className="flex min-h-0 flex-1 flex-col overflow-auto"
        >
          {panel()}
        </div>
      </div>
    );
  },
);
