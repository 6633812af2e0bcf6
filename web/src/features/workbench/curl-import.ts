// Turning a pasted cURL command into a request of the workspace. The command parser is installed
// through `installCurlParser`; until one is, importing fails with a clear message.
import { applyWorkspaceAuthDefault } from "@/features/auth/profiles";
import {
  createHttpDocument,
  isDocumentDirty,
  openDocumentTab,
  type Request,
  type RequestDocument,
  type Variable,
  type Workspace,
} from "@/features/workspaces/model";

/** Parses a command onto a base request; headers whose values are credentials come back `secret`. */
export type CurlParser = (text: string, base: Request) => Request;

export const CURL_IMPORT_FAILED = "Could not import the cURL command.";
export const CURL_UNAVAILABLE = "cURL import is not available in this build.";

let parser: CurlParser | null = null;

export function installCurlParser(next: CurlParser | null): void {
  parser = next;
}

export function parseCurlCommand(text: string, base: Request): Request {
  if (!parser) throw new Error(CURL_UNAVAILABLE);
  return parser(text, base);
}

export function looksLikeCurl(text: string): boolean {
  return /^\s*curl(\s|$)/.test(text);
}

function variableBaseName(header: string): string {
  return `curl_${header.toLowerCase().replace(/[^a-z0-9]+/g, "_")}`;
}

/** Moves secret header values into new sensitive variables, referenced from the headers as {{name}}. */
export function curlSecretsToVariables(
  request: Request,
  workspace: Workspace,
  globals: Variable[],
): { request: Request; variables: Variable[] } {
  const taken = new Set(
    [...globals, ...workspace.variables, ...workspace.environments.flatMap((e) => e.variables)].map((v) => v.name),
  );
  const variables: Variable[] = [];
  const headers = request.headers.map((header) => {
    if (!header.secret) return header;
    const base = variableBaseName(header.name);
    let name = base;
    for (let n = 2; taken.has(name); n += 1) name = `${base}_${n}`;
    taken.add(name);
    variables.push({
      id: crypto.randomUUID(),
      name,
      kind: "static",
      enabled: true,
      sensitive: true,
      value: header.value,
    });
    const { secret: _moved, ...rest } = header;
    return { ...rest, value: `{{${name}}}` };
  });
  return variables.length === 0 ? { request, variables } : { request: { ...request, headers }, variables };
}

/** A new HTTP request from the command, with its secrets as workspace variables; opened in a tab. */
export function importCurlAsNewRequest(workspace: Workspace, globals: Variable[], text: string): Workspace {
  const base = createHttpDocument();
  const parsed = parseCurlCommand(text, base.request);
  const converted = curlSecretsToVariables(parsed, workspace, globals);
  const request = applyWorkspaceAuthDefault(converted.request, "http", workspace.requestConfig);
  const document: RequestDocument = { ...base, request };
  return openDocumentTab(
    {
      ...workspace,
      variables: [...workspace.variables, ...converted.variables],
      documents: [...workspace.documents, document],
    },
    document.id,
  );
}

/** Replaces the active HTTP request with the command's; a GraphQL or no request gets a new one. */
export function importCurlIntoActiveRequest(workspace: Workspace, globals: Variable[], text: string): Workspace {
  const active = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  if (!active || active.kind !== "http") return importCurlAsNewRequest(workspace, globals, text);
  const parsed = parseCurlCommand(text, active.request);
  if (active.historical) {
    return {
      ...workspace,
      documents: workspace.documents.map((d) => (d.id === active.id ? { ...active, request: parsed } : d)),
    };
  }
  const converted = curlSecretsToVariables(parsed, workspace, globals);
  const request = applyWorkspaceAuthDefault(converted.request, "http", workspace.requestConfig);
  const updated: RequestDocument = { ...active, request, updatedAt: new Date().toISOString() };
  const pin = workspace.ui.previewDocumentId === active.id && isDocumentDirty(updated);
  return {
    ...workspace,
    variables: [...workspace.variables, ...converted.variables],
    documents: workspace.documents.map((d) => (d.id === active.id ? updated : d)),
    ui: pin ? { ...workspace.ui, previewDocumentId: null } : workspace.ui,
  };
}

/** The message an import failure shows. */
export function curlFailureMessage(error: unknown): string {
  return error instanceof Error && error.message !== "" ? error.message : CURL_IMPORT_FAILED;
}
