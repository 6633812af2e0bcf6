// Token runs: one use of the token engine on behalf of an editor or of one send. The shape both
// runners share, the write-back of a token into the record it belongs to, when a token is
// renewed before it expires, and the throw-away runner of a single send, which never opens a
// browser and writes nothing back.
import type { HttpTransport } from "@/services";
import {
  resolveAuthInheritance,
  type AuthContext,
  type AuthSource,
  clientIdentity,
  oauthClientKey,
  requestPlan,
} from "@/engine";
import { holdsRefreshToken, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import type { VariableValues } from "@/model/templates";
import { newerToken, recordTokenRequest } from "./token-records";
import { resolveOAuthConfig, throwIfTokenRunAborted, type TokenContent, type TokenMode } from "./oauth";

export const OPEN_DEPENDENCY_REQUEST = "Open the dependency request and authorize in your browser first.";
/** The longest delay a platform timer takes (2^31 - 1 ms, about 24.8 days). */
export const LONGEST_TIMER_MS = 2_147_483_647;

export interface TokenRuntime {
  readonly busy: boolean;
  readonly authorizing: boolean;
  readonly error: string;
  readonly now: number;
  /**
   * Starts a run or joins the one in flight. A caller that passes a signal waits only until it
   * aborts (its promise then rejects): the run itself goes on for anyone else waiting, and ends
   * when the last of its waiters has stopped waiting, unless a caller without a signal (the Auth
   * tab, the renewal timer) waits for it too.
   */
  run(mode: TokenMode, signal?: AbortSignal): Promise<OAuthToken | null>;
  /**
   * A token newer than `held` for the record's client: the one a renewal under way (by this
   * holder or another) gives, waited for under `signal`, null when it fails; or one another
   * holder obtained already. Null when `held` is the newest. A sign-in in the browser is not
   * waited for.
   */
  newerToken(held: OAuthToken, signal?: AbortSignal): Promise<OAuthToken | null> | null;
  cancel(): void;
  clearError(): void;
}

/** The text of a failed token run as its Auth panel shows it: the error's own message. */
export function tokenFailureMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The identity of the client a record's token belongs to, with the context's variables
 * substituted, so that another environment is another client; "" when it is not OAuth 2.
 */
export function tokenIdentity(auth: AuthRecord, context: AuthContext): string {
  const resolved = resolveAuthInheritance(auth, context);
  if (resolved.error !== undefined || resolved.auth.type !== "oauth2") return "";
  return clientIdentity(resolved.auth.oauth2, context.variables ?? {});
}

/** The record with the token, when it still names the client the token was obtained for. */
export function withToken(auth: AuthRecord, context: AuthContext, identity: string, token: OAuthToken): AuthRecord {
  if (clientIdentity(auth.oauth2, context.variables ?? {}) !== identity) return auth;
  return { ...auth, oauth2: { ...auth.oauth2, token } };
}

/** The context with every place that holds the source `id` given the token. */
export function contextWithSourceToken(
  context: AuthContext,
  id: string,
  identity: string,
  token: OAuthToken,
): AuthContext {
  const update = (source: AuthSource | undefined) =>
    source && source.id === id ? { ...source, auth: withToken(source.auth, context, identity, token) } : source;
  const next: AuthContext = { ...context };
  if (context.schema) next.schema = update(context.schema);
  if (context.workspace) next.workspace = update(context.workspace);
  if (context.environment) next.environment = update(context.environment);
  if (context.workspaceProfiles) next.workspaceProfiles = context.workspaceProfiles.map((p) => update(p)!);
  return next;
}

/**
 * Gives a record a token, unless it names another client by now. `variables` are the values in
 * force where the record is kept when the token gets there (its workspace's active environment);
 * without them, those the token was obtained with.
 */
export type TokenUpdate = (auth: AuthRecord, variables?: VariableValues) => AuthRecord;

/** Keeps a token where the record of that id lives: a workspace profile, a schema connection, a document. */
export type TokenHome = (id: string, update: TokenUpdate) => void;

export interface TokenWriteBack {
  /** The source the record inherits its authentication from; absent when the token is the record's own. */
  sourceId?: string;
  update: TokenUpdate;
}

/**
 * Where a token obtained outside an editor for a record in this context is kept, so that a
 * rotated refresh token is not lost with the send that got it. Null when the record is no OAuth 2
 * record in this context. Another environment chosen while the token was on its way can make the
 * record name another client by the time it is written: that client's token is left as it is.
 */
export function tokenWriteBack(auth: AuthRecord, context: AuthContext, token: OAuthToken): TokenWriteBack | null {
  const resolved = resolveAuthInheritance(auth, context);
  if (resolved.error !== undefined || resolved.auth.type !== "oauth2") return null;
  const identity = tokenIdentity(auth, context);
  const update: TokenUpdate = (record, variables = context.variables ?? {}) =>
    withToken(record, { variables }, identity, token);
  return resolved.source ? { sourceId: resolved.source.id, update } : { update };
}

/**
 * A token newer than `held` for the record the authentication in this context keeps its token
 * in: the renewal in flight for it, waited for under `signal`, or one another holder obtained.
 * Null when `held` is the newest, or the record is shared with no one.
 */
export function newerTokenOf(
  auth: AuthRecord,
  context: AuthContext,
  held: OAuthToken,
  signal?: AbortSignal,
): Promise<OAuthToken | null> | null {
  const resolved = resolveAuthInheritance(auth, context);
  if (resolved.error !== undefined || resolved.auth.type !== "oauth2") return null;
  const recordId = resolved.source?.id ?? context.requestDocumentId;
  if (recordId === undefined) return null;
  const client = oauthClientKey(resolveOAuthConfig(resolved.auth.oauth2, context));
  return newerToken(recordId, client, held, signal);
}

/** Whether a new token can be had without the browser; `token` is the one the record holds for its client. */
export function renewable(auth: AuthRecord, token: OAuthToken | null = auth.oauth2.token): boolean {
  return auth.oauth2.grantType === "client_credentials" || holdsRefreshToken(token);
}

/**
 * Milliseconds until a token is renewed: a tenth of its lifetime before it expires, at most
 * 30 seconds before, never sooner than a second from now, and no later than the longest timer.
 * Null for a token that does not say when it expires.
 */
export function autoRefreshDelay(token: OAuthToken, now: number): number | null {
  if (token.expiresAt === undefined) return null;
  const lead = Math.min(30_000, Math.max(0, (token.expiresAt - token.obtainedAt) * 0.1));
  const delay = Math.max(1_000, token.expiresAt - lead - now);
  return Math.min(delay, LONGEST_TIMER_MS);
}

/**
 * A runner for one send outside an editor. The caller uses the token for that send; a record
 * that needs the browser fails instead of opening one. `home` keeps the token in the record it
 * was obtained for as soon as it arrives, even when the send was cancelled while it was on its way.
 */
export function createOAuthTokenRunner(
  request: { auth: AuthRecord },
  context: AuthContext,
  transport: HttpTransport | undefined,
  content: TokenContent | undefined,
  signal?: AbortSignal,
  home?: TokenHome,
): TokenRuntime {
  const controller = new AbortController();
  let inFlight: Promise<OAuthToken | null> | null = null;
  const state = { busy: false, error: "" };

  const work = async (mode: TokenMode): Promise<OAuthToken | null> => {
    throwIfTokenRunAborted(controller.signal);
    const resolved = resolveAuthInheritance(request.auth, context);
    if (resolved.error !== undefined) throw new Error(resolved.error);
    if (resolved.auth.type !== "oauth2") return null;
    const plan = requestPlan(resolved.auth, context.variables ?? {}, mode);
    if (plan.need === "refused") throw new Error(plan.error);
    const config = resolveOAuthConfig(resolved.auth.oauth2, context);
    if (mode === "initial" && config.grantType === "authorization_code") throw new Error(OPEN_DEPENDENCY_REQUEST);
    // The record's other holders may have renewed it since this copy was taken.
    const recordId = resolved.source?.id ?? context.requestDocumentId;
    const keep = (token: OAuthToken) => {
      const written = tokenWriteBack(request.auth, context, token);
      if (written && recordId !== undefined) home?.(recordId, written.update);
    };
    const token = await recordTokenRequest(recordId, config, mode, transport, content, controller.signal, keep);
    throwIfTokenRunAborted(controller.signal);
    return token;
  };

  return {
    get busy() {
      return state.busy;
    },
    authorizing: false,
    get error() {
      return state.error;
    },
    now: Date.now(),
    run(mode) {
      if (inFlight) return inFlight;
      state.busy = true;
      state.error = "";
      const abort = () => controller.abort();
      if (signal?.aborted) controller.abort();
      else signal?.addEventListener("abort", abort);
      const running = work(mode)
        .catch((error: unknown) => {
          state.error = tokenFailureMessage(error);
          throw error;
        })
        .finally(() => {
          state.busy = false;
          signal?.removeEventListener("abort", abort);
          if (inFlight === running) inFlight = null;
        });
      inFlight = running;
      return running;
    },
    newerToken(held, wait) {
      return newerTokenOf(request.auth, context, held, wait ?? controller.signal);
    },
    cancel() {
      controller.abort();
    },
    clearError() {
      state.error = "";
    },
  };
}
