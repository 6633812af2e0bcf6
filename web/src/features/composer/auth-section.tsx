// The request's Auth section: the authentication editor on the effective auth, so a request
// that inherits the workspace's default shows where its authentication comes from. Choosing
// no authentication also stops the workspace default from applying, choosing Inherit turns it
// back on.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AuthEditor, useOAuthToken, type AuthContext, type TokenRuntime } from "@/features/auth";
import type { AuthRecord } from "@/model/auth-defaults";
import type { Request } from "@/model/workspace";

export interface RequestAuthSectionProps {
  draft: Request;
  /** The auth the request is sent with: its own, or the workspace default it inherits. */
  effectiveAuth: AuthRecord;
  onDraftChange(draft: Request): void;
  authContext: AuthContext;
  /** The request's token runtime, shared with its send; the section makes its own without one. */
  tokenRuntime?: TokenRuntime;
  /** Stores a token obtained for an inherited profile or schema connection into it. */
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void;
}

/** The draft with a new auth record, and workspace authentication switched to match the kind. */
export function withRequestAuth(draft: Request, auth: AuthRecord): Request {
  const authEnabled = auth.type === "none" ? false : auth.type === "inherit" ? true : draft.workspace.authEnabled;
  return { ...draft, auth, workspace: { ...draft.workspace, authEnabled } };
}

export function RequestAuthSection(props: RequestAuthSectionProps) {
  if (props.tokenRuntime) return <Editor {...props} runtime={props.tokenRuntime} />;
  return <WithOwnRuntime {...props} />;
}

function Editor({
  draft,
  effectiveAuth,
  onDraftChange,
  authContext,
  runtime,
}: RequestAuthSectionProps & { runtime: TokenRuntime }) {
  return (
    <AuthEditor
      auth={effectiveAuth}
      onAuthChange={(auth) => onDraftChange(withRequestAuth(draft, auth))}
      context={authContext}
      runtime={runtime}
      idPrefix="request-auth"
    />
  );
}

function WithOwnRuntime(props: RequestAuthSectionProps) {
  const { runtime, authContext } = useRequestTokenRuntime(
    props.draft,
    props.effectiveAuth,
    props.onDraftChange,
    props.authContext,
    props.onSourceAuthChange,
  );
  return <Editor {...props} authContext={authContext} runtime={runtime} />;
}

/**
 * The token runtime of an open request, over its effective auth: the one its Auth section shows
 * and its send asks for a token. A token for the request's own record is written into the
 * request as it is when the token arrives; one for an inherited profile or schema connection
 * goes to `onSourceAuthChange`, and shows in the returned context until the owner's copy of the
 * context carries it.
 */
export function useRequestTokenRuntime(
  draft: Request,
  effectiveAuth: AuthRecord,
  onDraftChange: (draft: Request) => void,
  authContext: AuthContext,
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void,
): { runtime: TokenRuntime; authContext: AuthContext } {
  const latest = useRef({ draft, effectiveAuth, onDraftChange, authContext });
  latest.current = { draft, effectiveAuth, onDraftChange, authContext };
  const runtimeDraft = useMemo(() => ({ ...draft, auth: effectiveAuth }), [draft, effectiveAuth]);
  const setDraft = useCallback((update: (previous: Request) => Request) => {
    const { draft: current, effectiveAuth: auth, onDraftChange: change } = latest.current;
    change({ ...current, auth: update({ ...current, auth }).auth });
  }, []);
  const [override, setOverride] = useState<AuthContext | null>(null);
  useEffect(() => setOverride(null), [authContext]);
  const context = override ?? authContext;
  const setContext = useCallback(
    (update: (previous: AuthContext) => AuthContext) =>
      setOverride((previous) => update(previous ?? latest.current.authContext)),
    [],
  );
  const runtime = useOAuthToken(runtimeDraft, setDraft, context, setContext, onSourceAuthChange);
  return { runtime, authContext: context };
}
