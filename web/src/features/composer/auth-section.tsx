// The request's Auth section: the authentication editor on the effective auth, so a request
// that inherits the workspace's default shows where its authentication comes from. Choosing
// no authentication also stops the workspace default from applying, choosing Inherit turns it
// back on.
import { useCallback, useRef } from "react";
import { AuthEditor, type TokenRuntime } from "@/features/auth";
import { type AuthContext } from "@/engine";
import type { AuthRecord } from "@/model/auth-defaults";
import type { Request } from "@/model/workspace";
import { useDocumentToken, type DocumentToken } from "./use-document-token";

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
 * The token runtime of a request view that was handed none (the document's own, over an
 * `onDraftChange` callback instead of the store's updater): each token lands in the draft the
 * view shows when it arrives.
 */
export function useRequestTokenRuntime(
  draft: Request,
  effectiveAuth: AuthRecord,
  onDraftChange: (draft: Request) => void,
  authContext: AuthContext,
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void,
): DocumentToken {
  const latest = useRef({ draft, onDraftChange, onSourceAuthChange });
  latest.current = { draft, onDraftChange, onSourceAuthChange };
  const setDraft = useCallback((update: (current: Request) => Request) => {
    const { draft: current, onDraftChange: change } = latest.current;
    change(update(current));
  }, []);
  const toSource = useCallback(
    (sourceId: string, auth: AuthRecord) => latest.current.onSourceAuthChange?.(sourceId, auth),
    [],
  );
  return useDocumentToken(draft, effectiveAuth, setDraft, authContext, toSource);
}
