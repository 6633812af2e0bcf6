// Turning a pasted cURL command into a request of the workspace. The import feature's reader is
// the parser unless another is installed through `installCurlParser`.
import { applyWorkspaceAuthDefault } from "@/engine";
import {
  curlSecretsToVariables as moveSecrets,
  looksLikeCurl,
  parseCurlCommand as parseCommand,
} from "@/features/import";
import {
  createHttpDocument,
  isDocumentDirty,
  openDocumentTab,
  type Request,
  type RequestDocument,
  type Variable,
  type Workspace,
} from "@/model/workspace";
import { changeRequest } from "./document-actions";
import { errorMessage } from "@/lib/errors";

/** Parses a command onto a base request; headers whose values are credentials come back `secret`. */
export type CurlParser = (text: string, base: Request) => Request;

export const CURL_IMPORT_FAILED = "Could not import the cURL command.";
export const CURL_UNAVAILABLE = "cURL import is not available in this build.";

/** The command-line reader of the import feature, with its secrets marked on their header rows. */
export const defaultCurlParser: CurlParser = (text, base) => {
  const { request, secrets } = parseCommand(text, base);
  const secretIds = new Set(secrets.map((secret) => secret.headerId));
  return {
    ...request,
    headers: request.headers.map((row) => (secretIds.has(row.id) ? { ...row, secret: true } : row)),
  };
};

let parser: CurlParser | null = defaultCurlParser;

/** Installs another parser; null leaves the build without cURL import. */
export function installCurlParser(next: CurlParser | null): void {
  parser = next;
}

export function parseCurlCommand(text: string, base: Request): Request {
  if (!parser) throw new Error(CURL_UNAVAILABLE);
  return parser(text, base);
}

export { looksLikeCurl };

/** Moves secret header values into new sensitive variables, referenced from the headers as {{name}}. */
export function curlSecretsToVariables(
  request: Request,
  workspace: Workspace,
  globals: Variable[],
): { request: Request; variables: Variable[] } {
  const secrets = request.headers
    .filter((row) => row.secret)
    .map((row) => ({ headerId: row.id, headerName: row.name, value: row.value }));
  return moveSecrets({ request, secrets }, workspace, globals);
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
  // A historical execution takes the command as an ordinary edit: its secrets stay in its headers.
  if (active.historical) {
    const current = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
    return changeRequest(workspace, active.id, parsed, current);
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

/** The message an import failure shows: the parser's own errors; anything else it throws is not a sentence. */
export function curlFailureMessage(error: unknown): string {
  return errorMessage(error instanceof Error ? error : null, CURL_IMPORT_FAILED);
}
