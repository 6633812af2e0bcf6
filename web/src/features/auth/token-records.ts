// The one token record every holder of an authentication reads and writes: the request's Auth
// tab, an integration's settings that inherit the profile, a trace lookup, a dependency's send.
// Each holds its own copy of the record, and a provider that rotates refresh tokens spends the
// one a renewal sends, so a renewal starts from the newest token any holder has seen, at most
// one runs at a time for a record and client (the others join it), and its result is what every
// later renewal starts from. A renewal's answer is handed to every place that keeps the record
// (the workspace profile, the document, the stored integration record) the moment it arrives,
// whoever still waits for it: the provider has spent the refresh token it was sent by then, and
// the next start reads only what was kept.
import type { HttpTransport } from "@/services";
import { oauthClientKey } from "@/engine";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";
import { requestOAuthToken, TOKEN_REQUEST_CANCELED, type TokenContent, type TokenMode } from "./oauth";

/** Keeps a token where the record lives, so that the next start reads it. */
export type TokenKeeper = (token: OAuthToken) => void;

interface Renewal {
  promise: Promise<OAuthToken>;
  /** Everyone who started or joined the renewal hands in where they keep the record. */
  keepers: Set<TokenKeeper>;
}

/** The newest token seen for each record and client, and the renewal in flight for it. */
const newest = new Map<string, OAuthToken>();
const inFlight = new Map<string, Renewal>();

const keyOf = (recordId: string, client: string) => JSON.stringify([recordId, client]);
const recordOf = (key: string) => (JSON.parse(key) as [string, string])[0];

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

/**
 * Forgets the records of these ids (those of a workspace that was closed), or every record. A
 * renewal in flight for one still hands its answer to its keepers, but no longer to the record.
 */
export function forgetTokenRecords(recordIds?: Iterable<string>): void {
  if (recordIds === undefined) {
    newest.clear();
    inFlight.clear();
    return;
  }
  const gone = new Set(recordIds);
  for (const map of [newest, inFlight] as Map<string, unknown>[]) {
    for (const key of [...map.keys()]) if (gone.has(recordOf(key))) map.delete(key);
  }
}

/** Hands the token to each keeper; one that fails keeps none of the others from it. */
function handOver(keepers: Iterable<TokenKeeper>, token: OAuthToken): void {
  for (const keep of keepers) {
    try {
      keep(token);
    } catch {
      // A keeper reports its own failure; the token is still the record's.
    }
  }
}

const canceled = () => new DOMException(TOKEN_REQUEST_CANCELED, "AbortError");

/**
 * Runs `renew` for the record and client from its newest token, or joins the renewal already in
 * flight for them. Each caller's own signal ends its own wait; the renewal itself runs to its
 * end (the transport's own limits bound it), its token is what the next renewal starts from, and
 * it goes to every `keep` handed in by a caller, whether that caller still waits or not.
 */
export function renewShared(
  recordId: string,
  client: string,
  held: OAuthToken | null,
  renew: (latest: OAuthToken | null) => Promise<OAuthToken>,
  signal?: AbortSignal,
  keep?: TokenKeeper,
): Promise<OAuthToken> {
  if (signal?.aborted) return Promise.reject(canceled());
  const key = keyOf(recordId, client);
  let renewal = inFlight.get(key);
  if (!renewal) {
    const started: Renewal = { promise: Promise.resolve(null as unknown as OAuthToken), keepers: new Set() };
    started.promise = (async () => {
      try {
        // Read again as the renewal starts: another holder's renewal may have finished just now.
        const token = await renew(latestToken(recordId, client, held));
        // A record forgotten meanwhile (its workspace closed) is not brought back by its answer.
        if (inFlight.get(key) === started) keepToken(recordId, client, token);
        handOver(started.keepers, token);
        return token;
      } finally {
        if (inFlight.get(key) === started) inFlight.delete(key);
      }
    })();
    inFlight.set(key, started);
    renewal = started;
  }
  if (keep) renewal.keepers.add(keep);
  return join(renewal, signal);
}

/**
 * A token for the record and client newer than `held`: the answer of the renewal in flight,
 * joined under `signal` as `renewShared` joins it (null when it fails: `held` is still the one to
 * use), or the newest one another holder has seen; null when `held` is the newest. Only a wait
 * ended by `signal` rejects.
 */
export function newerToken(
  recordId: string,
  client: string,
  held: OAuthToken,
  signal?: AbortSignal,
): Promise<OAuthToken | null> | null {
  const key = keyOf(recordId, client);
  const renewal = inFlight.get(key);
  if (renewal) {
    if (signal?.aborted) return Promise.reject(canceled());
    return join(renewal, signal).catch((error: unknown) => {
      if (signal?.aborted) throw error;
      return null;
    });
  }
  const seen = newest.get(key);
  return seen && newer(seen, held) ? Promise.resolve(seen) : null;
}

/** One caller's wait for a renewal: its signal ends the wait, never the renewal. */
function join(joined: Renewal, signal: AbortSignal | undefined): Promise<OAuthToken> {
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
 * newest token any of them has seen. `config` has its variables substituted. `keep` is handed
 * the token as soon as it arrives, even when `signal` has ended this caller's wait by then.
 */
export function recordTokenRequest(
  recordId: string | undefined,
  config: AuthRecord["oauth2"],
  mode: TokenMode,
  transport: HttpTransport | undefined,
  content: TokenContent | undefined,
  signal?: AbortSignal,
  keep?: TokenKeeper,
): Promise<OAuthToken> {
  if (recordId === undefined) {
    return requestOAuthToken(config, mode, undefined, transport, content, signal).then((token) => {
      if (keep) handOver([keep], token);
      return token;
    });
  }
  return renewShared(
    recordId,
    oauthClientKey(config),
    config.token,
    (latest) => requestOAuthToken({ ...config, token: latest }, mode, undefined, transport, content),
    signal,
    keep,
  );
}
