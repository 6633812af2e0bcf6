// A destination the user confirmed for a stored secret, taken into the records that name it.
import { withConfirmedSecret } from "@/engine";
import type { AuthRecord, SecretConfirmation } from "@/model/auth-defaults";
import { isRequestDocument, type Workspace, type WorkspaceDocument } from "@/model/workspace";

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
  const documents = workspace.documents.map((document): WorkspaceDocument => {
    if (document.kind === "schema") return confirmed(document);
    if (!isRequestDocument(document)) return document;
    const request = confirmed(document.request);
    const savedRequest = confirmed(document.savedRequest);
    return request === document.request && savedRequest === document.savedRequest
      ? document
      : { ...document, request, savedRequest };
  });
  return changed ? { ...workspace, requestConfig: { ...workspace.requestConfig, auth }, documents } : workspace;
}
