// The token runtime of an open editor: one run at a time, cancellable, writing the token back
// into the record it came from (the request, or the profile or schema connection it inherits
// from), and renewing it before it expires.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useApplicationServices, type HttpTransport } from "@/services";
import { resolveAuthInheritance, type AuthContext, heldToken, oauthClientKey, requestPlan } from "@/engine";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";
import { keepToken, recordTokenRequest } from "./token-records";
import {
  authorizeWithPkce,
  resolveOAuthConfig,
  TOKEN_REQUEST_CANCELED,
  type OAuthCallbackService,
  type TokenContent,
  type TokenMode,
} from "./oauth";
import {
  autoRefreshDelay,
  contextWithSourceToken,
  failureText,
  renewable,
  tokenIdentity,
  withToken,
  type TokenRuntime,
} from "./token-runs";
import { SIGN_IN_TAKEN_OVER, withCallbackPort } from "./callback-ports";

export interface TokenServices {
  httpTransport?: HttpTransport;
  responseContent?: TokenContent;
  oauthCallback: OAuthCallbackService;
}

interface CurrentRun {
  sessionId: string;
  identity: string;
  controller: AbortController;
  promise: Promise<OAuthToken | null>;
  /** Callers waiting with a signal of their own, such as sends. */
  waiting: number;
  /** Whether a caller without a signal waits for it, such as the Auth tab or the renewal timer. */
  held: boolean;
}

type Updater<T> = (update: (previous: T) => T) => void;

/** The port a sign-in listens on; the sign-in has checked its callback address by then. */
function callbackPortOf(request: Record<string, unknown>): string {
  return new URL(String(request.redirectUri)).port;
}

/** The editor's runtime with the application's services. */
export function useOAuthToken<D extends { auth: AuthRecord }>(
  draft: D,
  setDraft: Updater<D>,
  authContext: AuthContext,
  setAuthContext: Updater<AuthContext>,
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void,
): TokenRuntime {
  const services = useApplicationServices();
  return useOAuthTokenWith(services, draft, setDraft, authContext, setAuthContext, onSourceAuthChange);
}

export function useOAuthTokenWith<D extends { auth: AuthRecord }>(
  services: TokenServices,
  draft: D,
  setDraft: Updater<D>,
  authContext: AuthContext,
  setAuthContext: Updater<AuthContext>,
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void,
): TokenRuntime {
  const [busy, setBusy] = useState(false);
  const [authorizing, setAuthorizing] = useState(false);
  const [error, setError] = useState("");
  const [now, setNow] = useState(() => Date.now());

  // A run starts from what the editor shows when it starts.
  const latest = useRef({ draft, authContext, setDraft, setAuthContext, onSourceAuthChange, services });
  latest.current = { draft, authContext, setDraft, setAuthContext, onSourceAuthChange, services };
  const current = useRef<CurrentRun | null>(null);

  const identity = tokenIdentity(draft.auth, authContext);

  // Ends the run's wait on both sides; the native sign-in answers "Authorization canceled.",
  // which nobody reads.
  const abandon = useCallback((run: CurrentRun) => {
    run.controller.abort();
    latest.current.services.oauthCallback.cancel(run.sessionId).catch(() => undefined);
  }, []);

  // Another client: a run for the old one is dropped silently.
  useEffect(() => {
    const run = current.current;
    if (run && run.identity !== identity) {
      current.current = null;
      abandon(run);
    }
    setBusy(current.current !== null);
    if (current.current === null) setAuthorizing(false);
    setError("");
  }, [identity, abandon]);

  const cancelRef = useRef<() => void>(() => undefined);

  // One caller's wait for a run: its signal ends the wait, and the run only when nobody else waits.
  const waitFor = useCallback((entry: CurrentRun, signal: AbortSignal | undefined): Promise<OAuthToken | null> => {
    if (!signal) {
      entry.held = true;
      return entry.promise;
    }
    if (signal.aborted) return Promise.reject(new DOMException(TOKEN_REQUEST_CANCELED, "AbortError"));
    entry.waiting += 1;
    return new Promise<OAuthToken | null>((resolve, reject) => {
      const stop = () => {
        entry.waiting -= 1;
        reject(new DOMException(TOKEN_REQUEST_CANCELED, "AbortError"));
        if (entry.waiting === 0 && !entry.held && current.current === entry) cancelRef.current();
      };
      signal.addEventListener("abort", stop, { once: true });
      void entry.promise.then((token) => {
        if (signal.aborted) return;
        signal.removeEventListener("abort", stop);
        entry.waiting -= 1;
        resolve(token);
      });
    });
  }, []);

  const run = useCallback(
    (mode: TokenMode, signal?: AbortSignal): Promise<OAuthToken | null> => {
      if (current.current) return waitFor(current.current, signal);
      const { draft: startDraft, authContext: startContext, services: startServices } = latest.current;
      const resolved = resolveAuthInheritance(startDraft.auth, startContext);
      if (resolved.error !== undefined || resolved.auth.type !== "oauth2") return Promise.resolve(null);
      const concrete = resolved.auth;
      const source = resolved.source;
      const startIdentity = tokenIdentity(startDraft.auth, startContext);
      const withBrowser = mode === "initial" && concrete.oauth2.grantType === "authorization_code";
      if (signal?.aborted) return Promise.reject(new DOMException(TOKEN_REQUEST_CANCELED, "AbortError"));
      // A client secret that may not go where the record now points stops the run before any
      // browser opens or any provider is asked.
      const plan = requestPlan(concrete, startContext.variables ?? {}, mode);
      if (plan.need === "refused") {
        setError(plan.error);
        return Promise.resolve(null);
      }
      const entry: CurrentRun = {
        sessionId: crypto.randomUUID(),
        identity: startIdentity,
        controller: new AbortController(),
        promise: Promise.resolve(null),
        waiting: 0,
        held: false,
      };
      current.current = entry;
      setBusy(true);
      setError("");
      setAuthorizing(withBrowser);

      // Another sign-in on the same callback port ends this one, and the editor says why.
      const takenOver = () => {
        if (current.current !== entry) return;
        current.current = null;
        abandon(entry);
        setBusy(false);
        setAuthorizing(false);
        setError(SIGN_IN_TAKEN_OVER);
      };

      const work = async (): Promise<OAuthToken | null> => {
        try {
          const config = resolveOAuthConfig(concrete.oauth2, startContext);
          const { httpTransport, responseContent, oauthCallback } = startServices;
          const signal = entry.controller.signal;
          const callback: OAuthCallbackService = {
            authorize: (request) =>
              withCallbackPort(callbackPortOf(request), takenOver, () => oauthCallback.authorize(request)),
            cancel: (sessionId) => oauthCallback.cancel(sessionId),
          };
          // One record for every holder: a renewal starts from the newest token any of them has
          // seen, joins one already running, and a sign-in's token is what the next one starts from.
          const recordId = source?.id ?? startContext.requestDocumentId;
          let token: OAuthToken;
          if (withBrowser) {
            token = await authorizeWithPkce(config, entry.sessionId, callback, httpTransport, responseContent, signal);
            if (recordId !== undefined) keepToken(recordId, oauthClientKey(config), token);
          } else {
            token = await recordTokenRequest(recordId, config, mode, httpTransport, responseContent, signal);
          }
          if (current.current !== entry) return null;
          const {
            draft: nowDraft,
            authContext: nowContext,
            setDraft: writeDraft,
            setAuthContext: writeContext,
            onSourceAuthChange: notify,
          } = latest.current;
          // The editor may name another client by now (another environment's variables) before the
          // change has reached the run: a token for the old one is dropped, never written to the new.
          if (tokenIdentity(nowDraft.auth, nowContext) !== entry.identity) return null;
          if (source) {
            writeContext((context) => contextWithSourceToken(context, source.id, entry.identity, token));
            const held = [
              nowContext.schema,
              nowContext.workspace,
              nowContext.environment,
              ...(nowContext.workspaceProfiles ?? []),
            ].find((candidate) => candidate?.id === source.id);
            notify?.(source.id, withToken((held ?? source).auth, nowContext, entry.identity, token));
          } else {
            writeDraft((previous) => ({
              ...previous,
              auth: withToken(previous.auth, latest.current.authContext, entry.identity, token),
            }));
          }
          return token;
        } catch (failure) {
          if (current.current === entry) setError(failureText(failure));
          return null;
        } finally {
          if (current.current === entry) {
            current.current = null;
            setBusy(false);
            setAuthorizing(false);
          }
        }
      };
      entry.promise = work();
      return waitFor(entry, signal);
    },
    [waitFor, abandon],
  );

  const cancel = useCallback(() => {
    const run = current.current;
    current.current = null;
    setBusy(false);
    setAuthorizing(false);
    if (run) {
      abandon(run);
      setError(TOKEN_REQUEST_CANCELED);
    }
  }, [abandon]);
  cancelRef.current = cancel;

  const clearError = useCallback(() => setError(""), []);

  // Closing the editor ends a run in flight, quietly.
  useEffect(
    () => () => {
      const run = current.current;
      current.current = null;
      if (run) abandon(run);
    },
    [abandon],
  );

  const resolved = resolveAuthInheritance(draft.auth, authContext);
  const concrete = resolved.error === undefined && resolved.auth.type === "oauth2" ? resolved.auth : null;
  // Only a token of the client the record names now is shown a clock for and renewed.
  const token = concrete ? heldToken(concrete.oauth2, authContext.variables ?? {}) : null;
  // The clock for expiry texts ticks only while one can be shown (a bearer token's JWT, a token
  // with an expiry): every tick renders the whole editor, so an idle request must not pay for it.
  const clockShown = draft.auth.type === "bearer" || token?.expiresAt !== undefined;
  useEffect(() => {
    if (!clockShown) return;
    setNow(Date.now());
    const ticking = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(ticking);
  }, [clockShown]);

  // Renewal before expiry, for a record that can be renewed without the browser.
  const autoRefresh = concrete?.oauth2.autoRefresh ?? false;
  const canRenew = concrete !== null && renewable(concrete, token);
  // A token that arrives between two ticks is shown against the time it arrived, not the last
  // tick's: a fresh hour-long token reads "Expires in 60m", never 61.
  useEffect(() => {
    if (token) setNow(Date.now());
  }, [token]);
  useEffect(() => {
    if (identity === "" || !autoRefresh || !token || !canRenew || busy || error !== "") return;
    const delay = autoRefreshDelay(token, Date.now());
    if (delay === null) return;
    const timer = setTimeout(() => void run("refresh"), delay);
    return () => clearTimeout(timer);
  }, [identity, autoRefresh, token, canRenew, busy, error, run]);

  return useMemo(
    () => ({ busy, authorizing, error, now, run, cancel, clearError }),
    [busy, authorizing, error, now, run, cancel, clearError],
  );
}
