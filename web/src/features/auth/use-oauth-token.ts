// The token runtime of an open editor: one run at a time, cancellable, writing the token back
// into the record it came from (the request, or the profile or schema connection it inherits
// from), and renewing it before it expires.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { useApplicationServices, type HttpTransport } from "@/services";
import {
  resolveAuthInheritance,
  type AuthContext,
  type AuthSource,
  heldToken,
  oauthClientKey,
  requestPlan,
} from "@/engine";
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
  tokenFailureMessage,
  renewable,
  newerTokenOf,
  tokenIdentity,
  withToken,
  type TokenHome,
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
  /** Whether it waits on a sign-in in the browser. */
  withBrowser: boolean;
}

type Updater<T> = (update: (previous: T) => T) => void;

/** What the editor shows now; a run starts from it and writes its token back through it. */
interface EditorState<D extends { auth: AuthRecord }> {
  draft: D;
  authContext: AuthContext;
  setDraft: Updater<D>;
  setAuthContext: Updater<AuthContext>;
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void;
  /** Where the record lives beyond this editor; when given, a token is kept there and only shown here. */
  home?: TokenHome;
  services: TokenServices;
}

/** What the editor shows of its runs: whether one is going, whether it waits on the browser, the last failure. */
interface RunView {
  busy: boolean;
  authorizing: boolean;
  error: string;
  setBusy: (busy: boolean) => void;
  setAuthorizing: (authorizing: boolean) => void;
  setError: (error: string) => void;
}

/** The port a sign-in listens on; the sign-in has checked its callback address by then. */
function callbackPortOf(request: Record<string, unknown>): string {
  return new URL(String(request.redirectUri)).port;
}

/**
 * The editor's runtime with the application's services. `home` keeps a token in the record it
 * was obtained for (the document, or the profile or schema connection it inherits from) as soon
 * as it arrives, whether the editor is still open or not, and without making any document differ
 * from its saved form; the editor's draft and context then only show it.
 */
export function useOAuthToken<D extends { auth: AuthRecord }>(
  draft: D,
  setDraft: Updater<D>,
  authContext: AuthContext,
  setAuthContext: Updater<AuthContext>,
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void,
  home?: TokenHome,
): TokenRuntime {
  const services = useApplicationServices();
  return useOAuthTokenWith(services, draft, setDraft, authContext, setAuthContext, onSourceAuthChange, home);
}

export function useOAuthTokenWith<D extends { auth: AuthRecord }>(
  services: TokenServices,
  draft: D,
  setDraft: Updater<D>,
  authContext: AuthContext,
  setAuthContext: Updater<AuthContext>,
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void,
  home?: TokenHome,
): TokenRuntime {
  const view = useRunView();
  // A run starts from what the editor shows when it starts.
  const state = { draft, authContext, setDraft, setAuthContext, services };
  const latest = useRef<EditorState<D>>(state);
  latest.current = {
    ...state,
    ...(onSourceAuthChange ? { onSourceAuthChange } : {}),
    ...(home ? { home } : {}),
  };
  const identity = tokenIdentity(draft.auth, authContext);
  const { run, ownRun, cancel } = useTokenRuns(latest, identity, view);
  const { setError } = view;
  const clearError = useCallback(() => setError(""), [setError]);
  const { now, concrete, token } = useTokenClock(draft, authContext);
  useRenewal(identity, concrete, token, view, run);

  // This editor's own run first (a record shared with no one is renewed only there), then the
  // record's renewal by any of its holders.
  const newerToken = useCallback(
    (held: OAuthToken, signal?: AbortSignal) =>
      ownRun(signal) ?? newerTokenOf(latest.current.draft.auth, latest.current.authContext, held, signal),
    [ownRun],
  );

  const { busy, authorizing, error } = view;
  return useMemo(
    () => ({ busy, authorizing, error, now, run, newerToken, cancel, clearError }),
    [busy, authorizing, error, now, run, newerToken, cancel, clearError],
  );
}

function useRunView(): RunView {
  const [busy, setBusy] = useState(false);
  const [authorizing, setAuthorizing] = useState(false);
  const [error, setError] = useState("");
  return { busy, authorizing, error, setBusy, setAuthorizing, setError };
}

/** The runs themselves: one at a time, joined by every caller, cancelled, and dropped with their client. */
function useTokenRuns<D extends { auth: AuthRecord }>(
  latest: MutableRefObject<EditorState<D>>,
  identity: string,
  view: RunView,
): {
  run: TokenRuntime["run"];
  /** The run in flight that asks the provider without the browser, waited for under `signal`; null without one. */
  ownRun: (signal?: AbortSignal) => Promise<OAuthToken | null> | null;
  cancel: () => void;
} {
  const { setBusy, setAuthorizing, setError } = view;
  const current = useRef<CurrentRun | null>(null);

  // Ends the run's wait on both sides; the native sign-in answers "Authorization canceled.",
  // which nobody reads.
  const abandon = useCallback(
    (run: CurrentRun) => {
      run.controller.abort();
      latest.current.services.oauthCallback.cancel(run.sessionId).catch(() => undefined);
    },
    [latest],
  );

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
  }, [identity, abandon, setBusy, setAuthorizing, setError]);

  const cancelRef = useRef<() => void>(() => undefined);

  const run = useCallback(
    (mode: TokenMode, signal?: AbortSignal): Promise<OAuthToken | null> => {
      const cancelWait = () => cancelRef.current();
      if (current.current) return waitFor(current, current.current, signal, cancelWait);
      const start = latest.current;
      const { draft: startDraft, authContext: startContext } = start;
      const resolved = resolveAuthInheritance(startDraft.auth, startContext);
      if (resolved.error !== undefined || resolved.auth.type !== "oauth2") return Promise.resolve(null);
      const concrete = resolved.auth;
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
        identity: tokenIdentity(startDraft.auth, startContext),
        controller: new AbortController(),
        promise: Promise.resolve(null),
        waiting: 0,
        held: false,
        withBrowser,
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
          const token = await obtainToken(entry, mode, withBrowser, concrete, resolved.source, start, takenOver);
          if (current.current !== entry) return null;
          const kept =
            start.home !== undefined && (resolved.source?.id ?? startContext.requestDocumentId) !== undefined;
          return writeBack(latest, resolved.source, entry.identity, token, kept) ? token : null;
        } catch (failure) {
          if (current.current === entry) setError(tokenFailureMessage(failure));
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
      return waitFor(current, entry, signal, cancelWait);
    },
    [latest, abandon, setBusy, setAuthorizing, setError],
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
  }, [abandon, setBusy, setAuthorizing, setError]);
  cancelRef.current = cancel;

  // Closing the editor ends a run in flight, quietly.
  useEffect(
    () => () => {
      const run = current.current;
      current.current = null;
      if (run) abandon(run);
    },
    [abandon],
  );

  const ownRun = useCallback((signal?: AbortSignal): Promise<OAuthToken | null> | null => {
    const entry = current.current;
    if (!entry || entry.withBrowser) return null;
    return waitFor(current, entry, signal, () => cancelRef.current());
  }, []);

  return { run, ownRun, cancel };
}

/** One caller's wait for a run: its signal ends the wait, and the run only when nobody else waits. */
function waitFor(
  current: MutableRefObject<CurrentRun | null>,
  entry: CurrentRun,
  signal: AbortSignal | undefined,
  cancelRun: () => void,
): Promise<OAuthToken | null> {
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
      if (entry.waiting === 0 && !entry.held && current.current === entry) cancelRun();
    };
    signal.addEventListener("abort", stop, { once: true });
    void entry.promise.then((token) => {
      if (signal.aborted) return;
      signal.removeEventListener("abort", stop);
      entry.waiting -= 1;
      resolve(token);
    });
  });
}

/** Asks for the token: a sign-in in the browser, or a request to the provider for the record. */
async function obtainToken<D extends { auth: AuthRecord }>(
  entry: CurrentRun,
  mode: TokenMode,
  withBrowser: boolean,
  concrete: AuthRecord,
  source: AuthSource | undefined,
  start: EditorState<D>,
  takenOver: () => void,
): Promise<OAuthToken> {
  const config = resolveOAuthConfig(concrete.oauth2, start.authContext);
  const { httpTransport, responseContent, oauthCallback } = start.services;
  const signal = entry.controller.signal;
  const callback: OAuthCallbackService = {
    authorize: (request) =>
      withCallbackPort(callbackPortOf(request), takenOver, () => oauthCallback.authorize(request)),
    cancel: (sessionId) => oauthCallback.cancel(sessionId),
  };
  // One record for every holder: a renewal starts from the newest token any of them has
  // seen, joins one already running, and a sign-in's token is what the next one starts from.
  const recordId = source?.id ?? start.authContext.requestDocumentId;
  // Kept where the record lives the moment it arrives: closing the editor mid-renewal leaves
  // the provider's rotated refresh token there for the next start.
  const home = start.home;
  const keep =
    home && recordId !== undefined
      ? (token: OAuthToken) =>
          home(recordId, (auth, variables) =>
            withToken(auth, { variables: variables ?? start.authContext.variables ?? {} }, entry.identity, token),
          )
      : undefined;
  if (!withBrowser) return recordTokenRequest(recordId, config, mode, httpTransport, responseContent, signal, keep);
  const token = await authorizeWithPkce(config, entry.sessionId, callback, httpTransport, responseContent, signal);
  if (recordId !== undefined) keepToken(recordId, oauthClientKey(config), token);
  keep?.(token);
  return token;
}

/**
 * Writes the token into the record it came from; false when the editor names another client by
 * now. A token already kept at its home is only shown: the draft and the record's owner hear of
 * it from there.
 */
function writeBack<D extends { auth: AuthRecord }>(
  latest: MutableRefObject<EditorState<D>>,
  source: AuthSource | undefined,
  identity: string,
  token: OAuthToken,
  kept: boolean,
): boolean {
  const {
    draft: nowDraft,
    authContext: nowContext,
    setDraft: writeDraft,
    setAuthContext: writeContext,
    onSourceAuthChange: notify,
  } = latest.current;
  // The editor may name another client by now (another environment's variables) before the
  // change has reached the run: a token for the old one is dropped, never written to the new.
  if (tokenIdentity(nowDraft.auth, nowContext) !== identity) return false;
  if (source) {
    writeContext((context) => contextWithSourceToken(context, source.id, identity, token));
    if (kept) return true;
    const held = [
      nowContext.schema,
      nowContext.workspace,
      nowContext.environment,
      ...(nowContext.workspaceProfiles ?? []),
    ].find((candidate) => candidate?.id === source.id);
    notify?.(source.id, withToken((held ?? source).auth, nowContext, identity, token));
  } else if (!kept) {
    writeDraft((previous) => ({
      ...previous,
      auth: withToken(previous.auth, latest.current.authContext, identity, token),
    }));
  }
  return true;
}

/** The token the editor shows and the clock its expiry texts read. */
function useTokenClock(
  draft: { auth: AuthRecord },
  authContext: AuthContext,
): { now: number; concrete: AuthRecord | null; token: OAuthToken | null } {
  const [now, setNow] = useState(() => Date.now());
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
  // A token that arrives between two ticks is shown against the time it arrived, not the last
  // tick's: a fresh hour-long token reads "Expires in 60m", never 61.
  useEffect(() => {
    if (token) setNow(Date.now());
  }, [token]);
  return { now, concrete, token };
}

/** Renewal before expiry, for a record that can be renewed without the browser. */
function useRenewal(
  identity: string,
  concrete: AuthRecord | null,
  token: OAuthToken | null,
  view: RunView,
  run: TokenRuntime["run"],
): void {
  const autoRefresh = concrete?.oauth2.autoRefresh ?? false;
  const canRenew = concrete !== null && renewable(concrete, token);
  const { busy, error } = view;
  useEffect(() => {
    if (identity === "" || !autoRefresh || !token || !canRenew || busy || error !== "") return;
    const delay = autoRefreshDelay(token, Date.now());
    if (delay === null) return;
    const timer = setTimeout(() => void run("refresh"), delay);
    return () => clearTimeout(timer);
  }, [identity, autoRefresh, token, canRenew, busy, error, run]);
}
