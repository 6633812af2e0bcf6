// Getting OAuth 2 access tokens: the endpoint rule, variables in a configuration, the identity
// a token belongs to, PKCE, the browser sign-in through the native loopback callback, and the
// token request for the three grants with every check of the provider's answer. Stateless:
// who runs it and where the token goes is the token runs' business.
import type { HttpTransport, ResponseContentService } from "@/services";
import {
  isContentBackedResponse,
  parseHttpUrl,
  performExchange,
  type InlineResponse,
  encodeBasicCredentials,
  type AuthContext,
  collapsedScopes,
  oauthClientKey,
  substitutedOAuthConfig,
} from "@/engine";
import { bytesToBase64 } from "@/lib/base64";
import { isObject } from "@/lib/guards";
import { atMostLatestDate } from "@/lib/latest-date";
import { utf8Prefix } from "@/lib/utf8-prefix";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";

export type OAuthConfig = AuthRecord["oauth2"];
export { oauthConfigIdentity } from "@/engine";
export type TokenMode = "initial" | "refresh";
export interface CodeExchange {
  code: string;
  verifier: string;
}
export interface PkcePair {
  verifier: string;
  challenge: string;
  state: string;
}
export interface OAuthCallbackService {
  authorize(request: Record<string, unknown>): Promise<unknown>;
  cancel(sessionId: string): Promise<unknown>;
}
export type TokenContent = Pick<ResponseContentService, "readRange" | "release">;

export const TOKEN_REQUEST_CANCELED = "Token request canceled.";
export const OAUTH_ENDPOINT_NEEDS_HTTPS = "OAuth endpoints require HTTPS. HTTP is supported for local development.";
export const OAUTH_ENDPOINT_FRAGMENT = "OAuth endpoint URLs cannot contain a fragment.";
export const ENTER_CLIENT_ID = "Enter a Client ID.";
export const ENTER_CLIENT_SECRET = "Enter a Client Secret.";
export const AUTHORIZE_IN_BROWSER = "Authorize in the browser to get a new token.";
export const TOKEN_RESPONSE_TOO_LARGE =
  "Token endpoint responses at or above the 1 MiB safety limit are not supported yet.";
export const INVALID_TOKEN_RESPONSE = "Invalid token response.";
export const INVALID_ACCESS_TOKEN = "The provider did not return a valid access token.";
export const UNSUPPORTED_TOKEN_TYPE =
  "This provider returned an unsupported token type. Yorl currently supports Bearer tokens.";
export const INVALID_TOKEN_LIFETIME = "The provider returned an invalid or already expired token lifetime.";
export const CALLBACK_RULE =
  "Use a callback such as http://127.0.0.1:8976/oauth/callback and register it with your provider.";
export const CALLBACK_PORT_ZERO =
  "The callback's port 0 cannot receive the provider's redirect. Use a port from 1 to 65535, such as 8976, and register that callback with your provider.";

// The error codes of RFC 6749, which the message names; any other code is the provider's own.
const KNOWN_ERRORS = new Set([
  "invalid_request",
  "invalid_client",
  "invalid_grant",
  "unauthorized_client",
  "unsupported_grant_type",
  "invalid_scope",
  "access_denied",
]);
const LOCAL_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);
// An access token travels in an Authorization header, which carries no space (it would split the
// credential) and no control character (NUL, CR, LF and the rest cannot be sent at all): such a
// token is refused when it arrives rather than kept, shown and refused by every send.
// eslint-disable-next-line no-control-regex
const HEADER_SAFE_TOKEN = /^[^\s\u0000-\u001f\u007f]+$/;

export const nonJsonAnswer = (status: number) => `Token endpoint returned non-JSON (HTTP ${status}).`;
export const tokenEndpointRedirected = (status: number) =>
  `Token endpoint redirected (HTTP ${status}). Token requests do not follow redirects: enter the address it redirects to as the Token URL.`;
export const tokenRequestFailed = (status: number, code?: string) =>
  `Token request failed (HTTP ${status}${code ? `: ${code}` : ""}). Check the grant, client credentials and scopes.`;

/** How much of a provider's own explanation a sentence repeats; it is outside text. */
const DESCRIPTION_LIMIT_BYTES = 64;

/**
 * The provider's `error_description`, as the sentence repeats it: control characters and runs of
 * space made one space, and at most the first 64 bytes, cut at a character boundary and followed
 * by "…". Empty when there is none to repeat.
 */
export function providerDescription(value: unknown): string {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  const flat = value.replace(/[\u0000-\u001f\u007f-\u009f\s]+/g, " ").trim();
  return utf8Prefix(flat, DESCRIPTION_LIMIT_BYTES);
}

/** A sentence followed by what the provider said about it, when it said anything. */
export function withProviderDescription(sentence: string, description: unknown): string {
  const said = providerDescription(description);
  return said === "" ? sentence : `${sentence} The provider says: "${said}"`;
}

function canceled(): DOMException {
  return new DOMException(TOKEN_REQUEST_CANCELED, "AbortError");
}

export function throwIfTokenRunAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw canceled();
}

export function checkOAuthEndpoint(text: string): URL {
  const url = parseHttpUrl(text);
  if (url.protocol !== "https:" && !LOCAL_HOSTS.has(url.hostname)) throw new Error(OAUTH_ENDPOINT_NEEDS_HTTPS);
  if (url.hash !== "") throw new Error(OAUTH_ENDPOINT_FRAGMENT);
  return url;
}

/**
 * The configuration with its variables substituted. It keeps its token only when the token was
 * obtained for the client the configuration now names, so a refresh token is never sent to
 * another environment's provider.
 */
export function resolveOAuthConfig(config: OAuthConfig, context: AuthContext = {}): OAuthConfig {
  return substitutedOAuthConfig(config, context.variables ?? {});
}

function base64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function randomBase64Url(): string {
  return base64Url(crypto.getRandomValues(new Uint8Array(32)));
}

export async function createPkcePair(verifier?: string): Promise<PkcePair> {
  const chosen = verifier ?? randomBase64Url();
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(chosen));
  return { verifier: chosen, challenge: base64Url(new Uint8Array(digest)), state: randomBase64Url() };
}

/** One value as application/x-www-form-urlencoded writes it ("+" for a space). */
function formEncode(value: string): string {
  return new URLSearchParams([["", value]]).toString().slice(1);
}

function formParameters(config: OAuthConfig, mode: TokenMode, exchange: CodeExchange | undefined): string[][] {
  const refreshToken = config.token?.refreshToken;
  if (mode === "refresh" && refreshToken) {
    return [
      ["grant_type", "refresh_token"],
      ["refresh_token", refreshToken],
    ];
  }
  if (config.grantType === "client_credentials") {
    if (config.clientSecret === "") throw new Error(ENTER_CLIENT_SECRET);
    const scope = collapsedScopes(config.scopes);
    return [["grant_type", "client_credentials"], ...(scope !== "" ? [["scope", scope]] : [])];
  }
  if (!exchange) throw new Error(AUTHORIZE_IN_BROWSER);
  return [
    ["grant_type", "authorization_code"],
    ["code", exchange.code],
    ["code_verifier", exchange.verifier],
    ["redirect_uri", config.redirectUri],
  ];
}

/** A number, or the text of one; anything else is no lifetime at all. */
function lifetimeSeconds(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return Number.NaN;
}

/**
 * The answer's text, with the body given back to the response store at once: token answers
 * hold credentials and nobody else reads them, so none stays there until it expires.
 */
async function readAnswer(result: Awaited<ReturnType<typeof performExchange>>, content: TokenContent | undefined) {
  const release = async (reference: unknown) => {
    try {
      await content?.release(reference as Parameters<TokenContent["release"]>[0]);
    } catch {
      // Unreachable either way; the store expires what nobody adopts.
    }
  };
  if (isContentBackedResponse(result)) {
    await release((result as { content: unknown }).content);
    throw new Error(TOKEN_RESPONSE_TOO_LARGE);
  }
  const inline = result as InlineResponse;
  if (inline.sourceExchange) await release(inline.sourceExchange.content);
  return inline;
}

export async function requestOAuthToken(
  config: OAuthConfig,
  mode: TokenMode,
  exchange: CodeExchange | undefined,
  transport: HttpTransport | undefined,
  content: TokenContent | undefined,
  signal?: AbortSignal,
): Promise<OAuthToken> {
  checkOAuthEndpoint(config.tokenUrl);
  if (config.clientId.trim() === "") throw new Error(ENTER_CLIENT_ID);
  const form = formParameters(config, mode, exchange);
  const headers: Array<[string, string]> = [
    ["Content-Type", "application/x-www-form-urlencoded"],
    ["Accept", "application/json"],
  ];
  if (config.clientAuthentication === "basic" && config.clientSecret !== "") {
    headers.push([
      "Authorization",
      `Basic ${encodeBasicCredentials(formEncode(config.clientId), formEncode(config.clientSecret))}`,
    ]);
  } else {
    form.push(["client_id", config.clientId]);
    if (config.clientSecret !== "") form.push(["client_secret", config.clientSecret]);
  }
  const body = new URLSearchParams(form).toString();
  const result = await performExchange(
    {
      url: config.tokenUrl,
      method: "POST",
      headers,
      bodyBase64: bytesToBase64(new TextEncoder().encode(body)),
    },
    { transport, content, signal, followRedirects: false },
  );
  const answer = await readAnswer(result, content);
  // A login page or a moved endpoint answers with a redirect, which a token request never follows.
  if (
    answer.status >= 300 &&
    answer.status < 400 &&
    answer.headers.some(([name]) => name.toLowerCase() === "location")
  ) {
    throw new Error(tokenEndpointRedirected(answer.status));
  }

  let value: unknown;
  try {
    value = JSON.parse(answer.text);
  } catch {
    throw new Error(nonJsonAnswer(answer.status));
  }
  if (!isObject(value) || Array.isArray(value)) throw new Error(INVALID_TOKEN_RESPONSE);
  if (answer.status < 200 || answer.status >= 300 || value.error) {
    const code = typeof value.error === "string" ? value.error : "";
    const sentence = tokenRequestFailed(answer.status, KNOWN_ERRORS.has(code) ? code : undefined);
    throw new Error(withProviderDescription(sentence, value.error_description));
  }
  const accessToken = value.access_token;
  if (typeof accessToken !== "string" || accessToken === "" || !HEADER_SAFE_TOKEN.test(accessToken)) {
    throw new Error(INVALID_ACCESS_TOKEN);
  }
  if (typeof value.token_type !== "string" || value.token_type.toLowerCase() !== "bearer") {
    throw new Error(UNSUPPORTED_TOKEN_TYPE);
  }
  const now = Date.now();
  const hasLifetime = Object.hasOwn(value, "expires_in");
  const lifetime = hasLifetime ? lifetimeSeconds(value.expires_in) : 0;
  if (hasLifetime && !(Number.isFinite(lifetime) && lifetime > 0)) throw new Error(INVALID_TOKEN_LIFETIME);

  const held = config.token;
  const refreshToken =
    typeof value.refresh_token === "string" && value.refresh_token !== ""
      ? value.refresh_token
      : mode === "refresh"
        ? held?.refreshToken
        : undefined;
  const scope = typeof value.scope === "string" ? value.scope : (held?.scope ?? config.scopes);
  return {
    accessToken,
    tokenType: "Bearer",
    obtainedAt: now,
    // A lifetime of 1e13 or 1e308 seconds is valid, and ends past any date a record can hold.
    ...(hasLifetime ? { expiresAt: atMostLatestDate(now + lifetime * 1000) } : {}),
    ...(refreshToken !== undefined ? { refreshToken } : {}),
    scope,
    client: oauthClientKey(config),
  };
}

export async function authorizeWithPkce(
  config: OAuthConfig,
  sessionId: string,
  oauthCallback: OAuthCallbackService,
  transport: HttpTransport | undefined,
  content: TokenContent | undefined,
  signal?: AbortSignal,
): Promise<OAuthToken> {
  throwIfTokenRunAborted(signal);
  const authorization = checkOAuthEndpoint(config.authorizationUrl);
  checkOAuthEndpoint(config.tokenUrl);
  if (config.clientId.trim() === "") throw new Error(ENTER_CLIENT_ID);
  const callback = parseHttpUrl(config.redirectUri);
  if (callback.hostname !== "127.0.0.1" || callback.protocol !== "http:" || callback.port === "") {
    throw new Error(CALLBACK_RULE);
  }
  if (callback.search !== "" || callback.hash !== "") throw new Error(CALLBACK_RULE);
  // Port 0 would listen on a port of the system's choosing, which the provider never redirects to.
  if (callback.port === "0") throw new Error(CALLBACK_PORT_ZERO);

  const pkce = await createPkcePair();
  throwIfTokenRunAborted(signal);
  const query = authorization.searchParams;
  query.set("response_type", "code");
  query.set("client_id", config.clientId);
  query.set("redirect_uri", config.redirectUri);
  query.set("scope", collapsedScopes(config.scopes));
  query.set("state", pkce.state);
  query.set("code_challenge", pkce.challenge);
  query.set("code_challenge_method", "S256");

  const code = await oauthCallback.authorize({
    authorizationUrl: authorization.toString(),
    redirectUri: config.redirectUri,
    state: pkce.state,
    sessionId,
  });
  throwIfTokenRunAborted(signal);
  if (typeof code !== "string") throw new Error("The provider did not return an authorization code.");
  return requestOAuthToken(config, "initial", { code, verifier: pkce.verifier }, transport, content, signal);
}
