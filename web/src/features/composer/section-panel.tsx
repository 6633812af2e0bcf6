// The composer's chosen section: parameters, headers, authentication, body, settings, the GraphQL
// query or documentation. Edits made on the effective request go through `commit`, which keeps
// the draft's own URL while a schema connection owns it; the others change the draft directly.
import type { ReactNode } from "react";
import type { GraphQLSchema } from "graphql";
import {
  type AuthContext,
  applyHeaderEdits,
  applyParamEdits,
  type EffectiveRequest,
  type HeaderViewRow,
  type ParamViewRow,
  type WorkspaceRequestConfig,
  type TraceIntegration,
} from "@/engine";
import type { TokenRuntime } from "@/features/auth";
import { GraphqlQueryPanel } from "@/features/graphql";
import type { AuthRecord } from "@/model/auth-defaults";
import { createEmptyRow } from "@/model/request-rows";
import type { ParamRow, Request } from "@/model/workspace";
import { HeadersEditor, KeyValueEditor } from "@/fields";
import { RequestAuthSection } from "./auth-section";
import { BodyEditor } from "./body-editor";
import { DocumentationEditor } from "./documentation-editor";
import { RequestSettings } from "./request-settings";
import { SECTION_TEXT, type RequestSectionId } from "./sections";

export interface SectionPanelProps {
  section: RequestSectionId;
  draft: Request;
  effective: EffectiveRequest;
  headerRows: HeaderViewRow[];
  paramRows: ParamViewRow[];
  onDraftChange: (draft: Request) => void;
  commit: (next: Request) => void;
  authContext: AuthContext;
  workspaceConfig: WorkspaceRequestConfig;
  tokenRuntime?: TokenRuntime;
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void;
  onOpenLink: (url: string) => void;
  integrations?: readonly TraceIntegration[];
  onAddTraceProvider?: () => void;
  schema?: GraphQLSchema | null;
  onOpenGraphqlType?: (name: string) => void;
  onRunOperation?: (name: string) => void;
  renderSection?: (section: RequestSectionId) => ReactNode | undefined;
}

type ParamsProps = Pick<SectionPanelProps, "draft" | "effective" | "paramRows" | "commit" | "authContext">;

/** The path parameters the URL names, when it names any, above the query parameters. */
function ParamsSection({ draft, effective, paramRows, commit, authContext }: ParamsProps) {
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
}

export function SectionPanel(props: SectionPanelProps): ReactNode {
  const { section, draft, effective, onDraftChange, commit, authContext } = props;
  const outside = props.renderSection?.(section);
  if (outside !== undefined) return outside;
  switch (section) {
    case "query":
      return <ParamsSection {...props} />;
    case "headers":
      return (
        <HeadersEditor
          holdTyping
          headers={props.headerRows}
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
      return <BodyEditor body={draft.body} onBodyChange={(body) => onDraftChange({ ...draft, body })} />;
    case "settings":
      return (
        <RequestSettings
          request={draft}
          onRequestChange={onDraftChange}
          integrations={props.integrations ?? []}
          tracePropagation={props.workspaceConfig.tracePropagation}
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
      <h3 className="text-ui-sm font-medium">{SECTION_TEXT[section].label}</h3>
      <p className="text-ui-xs text-content-tertiary">{SECTION_TEXT[section].description}</p>
    </div>
  );
}
