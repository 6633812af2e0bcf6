// Which OAuth 2 client a configuration names and whether a held token is that client's. One
// record can name other clients in other environments ({{tokenUrl}}, {{clientId}}, {{scopes}}):
// a token is bound to the client it was obtained for, with the variables substituted, and is
// neither sent nor renewed under a configuration that now names another.
import { substituteVariables, type VariableValues } from "@/model/templates";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";

type OAuthConfig = AuthRecord["oauth2"];

export const collapsedScopes = (scopes: string) => scopes.trim().replace(/\s+/g, " ");

/** Which client a token belongs to: a change of any of these is another client. */
export function oauthConfigIdentity(config: OAuthConfig): string {
  return JSON.stringify([
    config.grantType,
    config.authorizationUrl,
    config.tokenUrl,
    config.clientId,
    config.clientSecret,
    config.scopes,
    config.redirectUri,
    config.clientAuthentication,
  ]);
}

/**
 * The client a token is kept for, from a configuration whose variables are substituted. It is
 * stored with the token, so it holds nothing secret: the client secret and the way it is sent do
 * not make another client of the same id at the same provider.
 */
export function oauthClientKey(config: OAuthConfig): string {
  return JSON.stringify([config.grantType, config.tokenUrl, config.clientId, collapsedScopes(config.scopes)]);
}

function belongs(token: OAuthToken, stated: OAuthConfig, substituted: OAuthConfig): boolean {
  const key = oauthClientKey(substituted);
  if (token.client !== undefined) return token.client === key;
  // A token kept before tokens named their client is this one's only where no variable can have
  // chosen another client for it.
  return oauthClientKey(stated) === key;
}

/**
 * The configuration with its variables substituted, holding its token only when that token was
 * obtained for the client it now names. Substitution errors propagate.
 */
export function substitutedOAuthConfig(config: OAuthConfig, variables: VariableValues): OAuthConfig {
  const substitute = (text: string) => substituteVariables(text, variables);
  const substituted: OAuthConfig = {
    ...config,
    clientId: substitute(config.clientId),
    clientSecret: substitute(config.clientSecret),
    tokenUrl: substitute(config.tokenUrl),
    authorizationUrl: substitute(config.authorizationUrl),
    scopes: substitute(config.scopes),
    redirectUri: substitute(config.redirectUri),
  };
  if (config.token && !belongs(config.token, config, substituted)) substituted.token = null;
  return substituted;
}

/** The token a configuration holds for the client it names with these values, or none. */
export function heldToken(config: OAuthConfig, variables: VariableValues): OAuthToken | null {
  if (!config.token) return null;
  try {
    return substitutedOAuthConfig(config, variables).token;
  } catch {
    // A client that cannot be named holds no token anyone may use.
    return null;
  }
}

/** The identity of the client a configuration names with these values: its run, its write-back. */
export function clientIdentity(config: OAuthConfig, variables: VariableValues): string {
  try {
    return oauthConfigIdentity(substitutedOAuthConfig(config, variables));
  } catch {
    // Unresolved, it is still told apart from every resolved one, and from another unresolved one.
    return `unresolved ${oauthConfigIdentity(config)}`;
  }
}
