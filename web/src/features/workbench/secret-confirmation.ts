// A destination the user confirmed for a stored secret, taken into the records that name it.
import { withConfirmedHeaders, withConfirmedSecret } from "@/engine";
import type { AuthRecord, SecretConfirmation } from "@/model/auth-defaults";
import { isRequestDocument, type Request, type Workspace, type WorkspaceDocument } from "@/model/workspace";

/**
 * The workspace with a destination the user confirmed for a stored secret: every record that
 * names that secret in that slot (a profile, a connection, a request as edited and as saved)
 * keeps the grant, which the next save writes beside the secret. No file changes.
 */
export function confirmSecretDestination(workspace: Workspace, confirm: SecretConfirmation): Workspace {
  let changed = false;
  const confirmed = <T extends { auth: AuthRecord } | null>(holder: T): T => {
    if (!holder) return holder;
    const auth = withConfirmedSecret(holder.auth, confirm);
    if (auth === holder.auth) return holder;
    changed = true;
    return { ...holder, auth };
  };
  const auth = workspace.requestConfig.auth.map((profile) => {
    const value = confirmed({ auth: profile.value }).auth;
    return value === profile.value ? profile : { ...profile, value };
  });
  // A header's stored secret is confirmed in the rows that name it: a connection's, a request's.
  const headers = <T extends { headers: Request["headers"] } | null>(holder: T): T => {
    if (!holder) return holder;
    const rows = withConfirmedHeaders(holder.headers, confirm);
    if (rows === holder.headers) return holder;
    changed = true;
    return { ...holder, headers: rows };
  };
  const documents = workspace.documents.map((document): WorkspaceDocument => {
    if (document.kind === "schema") {
      const connection = confirmed(document);
      const rows = withConfirmedHeaders(connection.introspectionHeaders, confirm);
      if (rows === connection.introspectionHeaders) return connection;
      changed = true;
      return { ...connection, introspectionHeaders: rows };
    }
    if (!isRequestDocument(document)) return document;
    const request = headers(confirmed(document.request));
    const savedRequest = headers(confirmed(document.savedRequest));
    return request === document.request && savedRequest === document.savedRequest
      ? document
      : { ...document, request, savedRequest };
  });
  return changed ? { ...workspace, requestConfig: { ...workspace.requestConfig, auth }, documents } : workspace;
}
