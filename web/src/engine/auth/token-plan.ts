// The one answer every sender takes before it asks a provider for a token (a request's compile,
// a dependency send, a trace lookup, an editor's run): does this authentication need a token, of
// which kind, for which client, and may the client secret it holds go to the token URL it names
// now. A client secret stored for a shared profile is bound to the token URL and client id the
// user saved it for; a project file that others change can move neither, so a profile whose
// file names another destination sends nothing until the user saves it again.
import { substituteVariables, type VariableValues } from "@/model/templates";
import { utf8Prefix } from "@/lib/utf8-prefix";
import type { AuthRecord, OAuthToken, SecretDestination } from "@/model/auth-defaults";
import { heldToken, oauthClientKey, substitutedOAuthConfig } from "./oauth-client";

type OAuthConfig = AuthRecord["oauth2"];

/** At most this many bytes of a destination from a project file are quoted in a sentence. */
const QUOTED_BYTES = 64;
const quoted = (text: string) => utf8Prefix(text, QUOTED_BYTES);

/**
 * Where a token request of this configuration goes with these values: its token URL and client
 * id with the variables substituted. One that cannot be resolved is taken as written, so it
 * matches no resolved destination.
 */
export function secretDestination(config: OAuthConfig, variables: VariableValues): SecretDestination {
  try {
    return {
      tokenUrl: substituteVariables(config.tokenUrl, variables).trim(),
      clientId: substituteVariables(config.clientId, variables).trim(),
    };
  } catch {
    return { tokenUrl: config.tokenUrl.trim(), clientId: config.clientId.trim() };
  }
}

/** Whether the record holds a client secret of the secure store, which is what a binding guards. */
function holdsStoredSecret(auth: AuthRecord): boolean {
  return auth.secretRefs?.["client-secret"] !== undefined && auth.oauth2.clientSecret !== "";
}

const described = (destination: SecretDestination, other: SecretDestination) =>
  destination.clientId === other.clientId
    ? quoted(destination.tokenUrl)
    : `${quoted(destination.tokenUrl)} (client ${quoted(destination.clientId)})`;

export function destinationChangedMessage(saved: SecretDestination, current: SecretDestination): string {
  return `The token URL or client ID of this authentication changed since its client secret was saved for ${described(saved, current)}; it now names ${described(current, saved)}. Nothing was sent. Save the authentication profile again to use the client secret there.`;
}

export function destinationUnconfirmedMessage(current: SecretDestination): string {
  return `The client secret of this authentication is not yet tied to a token URL. Nothing was sent. Save the authentication profile again to use it with ${quoted(current.tokenUrl)}.`;
}

/**
 * Why the record's stored client secret may not go where the record now sends token requests;
 * undefined when it may (or when the record carries no binding to keep: only records a project
 * file can change under the user are bound).
 */
export function secretDestinationProblem(auth: AuthRecord, variables: VariableValues): string | undefined {
  if (auth.type !== "oauth2" || auth.secretBinding === undefined || !holdsStoredSecret(auth)) return undefined;
  const current = secretDestination(auth.oauth2, variables);
  const saved = auth.secretBinding;
  // Saved before secrets were bound: nothing says where the user meant it to go.
  if (saved === null) return destinationUnconfirmedMessage(current);
  if (saved.tokenUrl === current.tokenUrl && saved.clientId === current.clientId) return undefined;
  return destinationChangedMessage(saved, current);
}

/** The record as the user confirms it on saving: its client secret bound to where it goes now. */
export function withConfirmedDestination(auth: AuthRecord, variables: VariableValues): AuthRecord {
  if (auth.type !== "oauth2") return auth;
  return { ...auth, secretBinding: secretDestination(auth.oauth2, variables) };
}

export type TokenPlan =
  /** Not OAuth 2: no token is involved. */
  | { need: "none" }
  /** The token held for the client the record names now, still valid. */
  | { need: "held"; token: OAuthToken }
  /** The held token ran out and the record does not renew on its own. */
  | { need: "expired"; token: OAuthToken }
  /** None is held and only a browser sign-in can get one. */
  | { need: "authorize" }
  /** A token request of this kind, for this client, may go out. */
  | { need: "obtain"; mode: "initial" | "refresh"; client: string; held: OAuthToken | null }
  /** A token request is needed but may not go out; the sentence says why. */
  | { need: "refused"; error: string };

/**
 * What a send with this concrete (inherited already) record needs before it goes out. `now` is
 * the time expiry is judged against.
 */
export function planToken(auth: AuthRecord, variables: VariableValues, now: number = Date.now()): TokenPlan {
  if (auth.type !== "oauth2") return { need: "none" };
  const token = heldToken(auth.oauth2, variables);
  const expired = token?.expiresAt !== undefined && token.expiresAt <= now;
  if (token && !expired) return { need: "held", token };
  if (token && !auth.oauth2.autoRefresh) return { need: "expired", token };
  if (!token && auth.oauth2.grantType === "authorization_code") return { need: "authorize" };
  return requestPlan(auth, variables, token ? "refresh" : "initial", token);
}

/**
 * Whether a token request of this kind may go out for the record now: an editor's Get token and
 * Refresh, a renewal timer's run and a send's all ask this before the provider is asked.
 */
export function requestPlan(
  auth: AuthRecord,
  variables: VariableValues,
  mode: "initial" | "refresh",
  held: OAuthToken | null = heldToken(auth.oauth2, variables),
): TokenPlan {
  if (auth.type !== "oauth2") return { need: "none" };
  const problem = secretDestinationProblem(auth, variables);
  if (problem !== undefined) return { need: "refused", error: problem };
  let client: string;
  try {
    client = oauthClientKey(substitutedOAuthConfig(auth.oauth2, variables));
  } catch {
    client = oauthClientKey(auth.oauth2);
  }
  return { need: "obtain", mode, client, held };
}
