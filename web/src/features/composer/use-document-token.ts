// The OAuth token runtime of an open request document. The Auth tab shows it and the send asks it
// for a token, so a token fetched before a send, or renewed before it runs out, lands where the
// request's authentication lives (the draft, or the workspace profile or schema connection it
// inherits from) and the next send finds it there.
import { useCallback, useMemo, useRef, useState } from "react";
import { useOAuthToken, type TokenHome, type TokenRuntime } from "@/features/auth";
import { type AuthContext } from "@/engine";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";
import type { Request } from "@/model/workspace";

export interface DocumentToken {
  runtime: TokenRuntime;
  /** The document's context with the tokens the runtime wrote into its sources. */
  authContext: AuthContext;
}

/**
 * The context a token run wrote into stays in force only while the document's own context is the
 * one it was written over: once the owner has stored the token in the profile, the rebuilt
 * context carries it anyway, and anything else that changed the context wins.
 *
 * With a `home`, a token is kept there instead (the document's editor and saved form alike, or
 * the profile or connection it inherits from): obtaining or renewing a token changes no document,
 * and a renewal that arrives after the view closed is kept all the same.
 */
export function useDocumentToken(
  draft: Request,
  effectiveAuth: AuthRecord,
  setDraft: (update: (current: Request) => Request) => void,
  authContext: AuthContext,
  onSourceAuthChange: (sourceId: string, auth: AuthRecord) => void,
  home?: TokenHome,
): DocumentToken {
  const [written, setWritten] = useState<{ base: AuthContext; context: AuthContext } | null>(null);
  const latest = useRef({ authContext, setDraft });
  latest.current = { authContext, setDraft };
  const context = written !== null && written.base === authContext ? written.context : authContext;
  const setAuthContext = useCallback((update: (previous: AuthContext) => AuthContext) => {
    setWritten((previous) => {
      const current = latest.current.authContext;
      const from = previous !== null && previous.base === current ? previous.context : current;
      return { base: current, context: update(from) };
    });
  }, []);
  // The runtime works on the authentication the request is sent with, which a workspace whose
  // shared authentication is off turns from "inherit" into none. Such a record has no token to
  // write, so a token always lands in the request's own record, as the store holds it then.
  const runtimeDraft = useMemo(() => ({ ...draft, auth: effectiveAuth }), [draft, effectiveAuth]);
  const setRuntimeDraft = useCallback((update: (previous: Request) => Request) => {
    latest.current.setDraft((current) => update(current));
  }, []);
  const runtime = useOAuthToken(runtimeDraft, setRuntimeDraft, context, setAuthContext, onSourceAuthChange, home);
  return { runtime, authContext: context };
}

/**
 * The runner one send hands `executeRequest`: the document's runtime, waited for under the send's
 * signal. Cancelling the send ends its wait; the token run ends with it only when nothing else
 * waits for that run, so a run the send joined (the Auth tab's, a renewal on its timer) goes on.
 */
export function tokenRunnerForSend(runtime: TokenRuntime, signal: AbortSignal) {
  return {
    run: (mode: "initial" | "refresh") => runtime.run(mode, signal),
    newerToken: (held: OAuthToken) => runtime.newerToken(held, signal),
  };
}
