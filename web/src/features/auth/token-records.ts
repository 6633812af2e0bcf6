// The one token record every holder of an authentication reads and writes: the request's Auth
// tab, an integration's settings that inherit the profile, a trace lookup, a dependency's send.
// Each holds its own copy of the record, and a provider that rotates refresh tokens spends the
// one a renewal sends, so a renewal starts from the newest token any holder has seen, at most
// one runs at a time for a record and client (the others join it), and its result is what every
// later renewal starts from.
import type { HttpTransport } from "@/services";
import { oauthClientKey } from "@/engine";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";
import { requestOAuthToken, TOKEN_REQUEST_CANCELED, type TokenContent, type TokenMode } from "./oauth";

interface Renewal {
  promise: Promise<OAuthToken>;
}

/** The newest token seen for each record and client, and the renewal in flight for it. */
const newest = new Map<string, OAuthToken>();
const inFlight = new Map<string, Renewal>();

const keyOf = (recordId: string, client: string) => JSON.stringify([recordId, client]);

/** Whether `a` was obtained after `b`. */
const newer = (a: OAuthToken, b: OAuthToken) => a.obtainedAt > b.obtainedAt;

/** The newest of the holder's token and the one the record has seen, for this client. */
export function latestToken(recordId: string, client: string, held: OAuthToken | null): OAuthToken | null {
  const seen = newest.get(keyOf(recordId, client)) ?? null;
  if (!seen) return held;
  if (!held) return seen;
  return newer(held, seen) ? held : seen;
}

/** Keeps a token obtained for the record and client, unless a newer one is already known. */
export function keepToken(recordId: string, client: string, token: OAuthToken): void {
  const key = keyOf(recordId, client);
  const seen = newest.get(key);
  if (!seen || !newer(seen, token)) newest.set(key, token);
}

/** Forgets every record: for tests, which start each case from nothing. */
export function forgetTokenRecords(): void {
  newest.clear();
  inFlight.clear();
}

const canceled = () => new DOMException(TOKEN_REQUEST_CANCELED, "AbortError");

/**
 * Runs `renew` for the record and client from its newest token, or joins the renewal already in
 * flight for them. Each caller's own signal ends its own wait; the renewal itself runs to its
 * end (the transport's own limits bound it), and its token is what the next renewal starts from.
 */
export function renewShared(
  recordId: string,
  client: string,
  held: OAuthToken | null,
  renew: (latest: OAuthToken | null) => Promise<OAuthToken>,
  signal?: AbortSignal,
): Promise<OAuthToken> {
  if (signal?.aborted) return Promise.reject(canceled());
  const key = keyOf(recordId, client);
  let renewal = inFlight.get(key);
  if (!renewal) {
    const started: Renewal = { promise: Promise.resolve(null as unknown as OAuthToken) };
    started.promise = (async () => {
      try {
        // Read again as the renewal starts: another holder's renewal may have finished just now.
        const token = await renew(latestToken(recordId, client, held));
        keepToken(recordId, client, token);
        return token;
      } finally {
        if (inFlight.get(key) === started) inFlight.delete(key);
      }
    })();
    inFlight.set(key, started);
    renewal = started;
  }
  const joined = renewal;
  return new Promise<OAuthToken>((resolve, reject) => {
    let done = false;
    const leave = () => {
      if (done) return;
      done = true;
      signal?.removeEventListener("abort", stop);
    };
    // A renewal the provider may already have answered is never dropped when its callers stop
    // waiting: a rotated refresh token thrown away would leave every holder a spent one.
    const stop = () => {
      if (done) return;
      leave();
      reject(canceled());
    };
    signal?.addEventListener("abort", stop, { once: true });
    joined.promise.then(
      (token) => {
        if (done) return;
        leave();
        resolve(token);
      },
      (error: unknown) => {
        if (done) return;
        leave();
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

/**
 * A token request for the record: without a record to share (a request nobody else holds), the
 * request alone; with one, a renewal shared with every other holder of that record, sent with the
 * newest token any of them has seen. `config` has its variables substituted.
 */
export function recordTokenRequest(
  recordId: string | undefined,
  config: AuthRecord["oauth2"],
  mode: TokenMode,
  transport: HttpTransport | undefined,
  content: TokenContent | undefined,
  signal?: AbortSignal,
): Promise<OAuthToken> {
  if (recordId === undefined) return requestOAuthToken(config, mode, undefined, transport, content, signal);
  return renewShared(
    recordId,
    oauthClientKey(config),
    config.token,
    (latest) => requestOAuthToken({ ...config, token: latest }, mode, undefined, transport, content),
    signal,
  );
}
