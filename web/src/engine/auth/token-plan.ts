// The one answer every sender takes before it asks a provider for a token (a request's compile,
// a dependency send, a trace lookup, an editor's run): does this authentication need a token, of
// which kind, for which client, and may the client secret it holds go to the token URL it names
// now. A stored client secret goes only to a token URL and client id the user confirmed for it
// (the door decides), whichever resource holds it: a project file that others change can move
// neither, so a record whose file names another destination sends nothing until the user
// confirms it.
import { substituteVariables, type VariableValues } from "@/model/templates";
import type { AuthRecord, OAuthToken, SecretDestination } from "@/model/auth-defaults";
import {
  enteredSlot,
  noteSent,
  originDestination,
  secretFor,
  withSavedDestination,
  type SecretConfirmation,
} from "./door";
import { heldToken, oauthClientKey, substitutedOAuthConfig } from "./oauth-client";

type OAuthConfig = AuthRecord["oauth2"];

/**
 * Where a token request of this configuration goes with these values: its token URL and client
 * id with the variables substituted. One that cannot be resolved is taken as written, so it
 * matches no resolved destination.
 */
export function secretDestination(config: OAuthConfig, variables: VariableValues): SecretDestination {
  try {
    return {
      url: substituteVariables(config.tokenUrl, variables).trim(),
      clientId: substituteVariables(config.clientId, variables).trim(),
    };
  } catch {
    return { url: config.tokenUrl.trim(), clientId: config.clientId.trim() };
  }
}

/**
 * Why the record's stored client secret may not go where the record now sends token requests,
 * with what confirming that destination keeps; undefined when it may.
 */
export function secretDestinationProblem(
  auth: AuthRecord,
  variables: VariableValues,
): { error: string; confirm?: SecretConfirmation } | undefined {
  if (auth.type !== "oauth2") return undefined;
  const answer = secretFor(auth, "client-secret", secretDestination(auth.oauth2, variables));
  return answer.refused === undefined
    ? undefined
    : { error: answer.refused, ...(answer.confirm ? { confirm: answer.confirm } : {}) };
}

/** The record as the user confirms it on saving: its client secret bound to where it goes now too. */
export function withConfirmedDestination(auth: AuthRecord, variables: VariableValues): AuthRecord {
  if (auth.type !== "oauth2") return auth;
  return withSavedDestination(auth, secretDestination(auth.oauth2, variables));
}

/**
 * The record as the user saves it: a secret entered in this session that nothing binds yet is
 * bound to where the record sends it now, with the values active (the token URL and client of
 * OAuth, else the origin of `url`). Saving is the user's word for the destination the editor shows.
 */
export function withEnteredSecretSaved(auth: AuthRecord, url: string, variables: VariableValues): AuthRecord {
  const slot = enteredSlot(auth);
  if (slot === undefined) return auth;
  if (slot === "client-secret") return withSavedDestination(auth, secretDestination(auth.oauth2, variables));
  let resolved = url;
  try {
    resolved = substituteVariables(url, variables);
  } catch {
    // A URL whose variables do not resolve is bound as written: it matches no resolved destination.
  }
  return withSavedDestination(auth, originDestination(resolved));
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
  | { need: "refused"; error: string; confirm?: SecretConfirmation };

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
  if (problem !== undefined) return { need: "refused", ...problem };
  // The token request goes out on this answer: a client secret entered in this session is sent
  // from now on only where it goes now, unless the user confirms another.
  noteSent(auth, "client-secret", secretDestination(auth.oauth2, variables));
  let client: string;
  try {
    client = oauthClientKey(substitutedOAuthConfig(auth.oauth2, variables));
  } catch {
    client = oauthClientKey(auth.oauth2);
  }
  return { need: "obtain", mode, client, held };
}
