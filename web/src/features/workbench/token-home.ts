// Where a token obtained for one of the workspace's records is kept. Obtaining or renewing a
// token changes no document: the token is part of the record's runtime state, kept on this
// machine, not of what the user edits and saves.
import type { TokenUpdate } from "@/features/auth";
import type { AuthRecord } from "@/model/auth-defaults";
import {
  effectiveVariableValues,
  isRequestDocument,
  type Request,
  type Variable,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { changeSharedOrConnectionAuth } from "./document-actions";

/**
 * Keeps a token obtained for a record (by its editor, a send, a source request of a dynamic
 * variable, a trace lookup) in that record: the workspace profile or schema connection
 * of that id, or the request document of that id, in its editor and its saved form alike so that
 * the token alone never makes the document differ from what was saved. Each record is read with
 * the workspace's values as they are when the token gets there (its active environment, the
 * global variables): `update` leaves a record that names another client by then unchanged.
 */
export function keepObtainedToken(
  workspace: Workspace,
  id: string,
  give: TokenUpdate,
  globalVariables: Variable[],
): Workspace {
  const variables = effectiveVariableValues(workspace, globalVariables);
  const update = (auth: AuthRecord) => give(auth, variables);
  const profile = workspace.requestConfig.auth.find((candidate) => candidate.id === id);
  if (profile) {
    const value = update(profile.value);
    return value === profile.value ? workspace : changeSharedOrConnectionAuth(workspace, id, value);
  }
  const document = workspace.documents.find((candidate) => candidate.id === id);
  if (!document) return workspace;
  let changed: WorkspaceDocument = document;
  if (document.kind === "schema") {
    const auth = update(document.auth);
    if (auth !== document.auth) changed = { ...document, auth };
  } else if (isRequestDocument(document)) {
    const withToken = <R extends Request | null>(request: R): R => {
      if (!request) return request;
      const auth = update(request.auth);
      return auth === request.auth ? request : { ...request, auth };
    };
    const request = withToken(document.request);
    const savedRequest = withToken(document.savedRequest);
    if (request !== document.request || savedRequest !== document.savedRequest) {
      changed = { ...document, request, savedRequest };
    }
  }
  if (changed === document) return workspace;
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? changed : d)) };
}
