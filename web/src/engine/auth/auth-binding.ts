// Following "inherit" to a concrete authentication record, and turning that record into the one
// header, query parameter or cookie it adds to a request, or the sentence that stops the send.
import { substituteVariables, type VariableValues } from "@/model/templates";
import { isHttpToken } from "@/lib/http-token";
import { bytesToBase64 } from "@/lib/base64";
import type { AuthRecord } from "@/model/auth-defaults";
import { errorMessage } from "@/lib/errors";
import { heldToken } from "./oauth-client";
import { originDestination, secretOrThrow, SecretRefusedError } from "./door";

export interface AuthSource {
  id: string;
  name: string;
  auth: AuthRecord;
}

export interface AuthContext {
  variables?: VariableValues;
  schema?: AuthSource;
  workspace?: AuthSource;
  workspaceProfiles?: readonly AuthSource[];
  environment?: AuthSource;
  sensitiveVariableNames?: readonly string[];
  requestDocumentId?: string;
  /**
   * The request's URL is an endpoint the user confirmed for the credentials of its sender (an
   * integration's, whose endpoint binding was checked): the access token it inherits goes there.
   */
  confirmedEndpoint?: boolean;
}

export type AuthResolution =
  { auth: AuthRecord; source?: AuthSource; error?: undefined } | { auth: AuthRecord; error: string };

export function resolveAuthInheritance(auth: AuthRecord, context: AuthContext = {}): AuthResolution {
  const visited = new Set<AuthRecord>();
  let current = auth;
  let previous: AuthSource | undefined;
  while (current.type === "inherit") {
    if (visited.has(current)) return { auth: current, error: "Authentication inheritance contains a cycle." };
    visited.add(current);
    const { source: kind, profileId } = current.inherit;
    const workspaceCandidate =
      profileId !== undefined
        ? context.workspaceProfiles?.find((profile) => profile.id === profileId)
        : (context.workspace ?? context.workspaceProfiles?.[0]);
    let next: AuthSource | undefined;
    if (kind === "schema") next = context.schema;
    else if (kind === "workspace") next = workspaceCandidate;
    else if (kind === "environment") next = context.environment;
    // "auto" tries the environment first and goes on to the workspace from there.
    else next = previous === context.environment ? workspaceCandidate : (context.environment ?? workspaceCandidate);
    if (!next) {
      return {
        auth: current,
        error:
          profileId !== undefined
            ? "The selected shared authentication profile is unavailable for this request."
            : "No authentication is configured for this workspace or environment.",
      };
    }
    current = next.auth;
    previous = next;
  }
  return previous ? { auth: current, source: previous } : { auth: current };
}

export interface AuthBinding {
  target: "header" | "query" | "cookie";
  name: string;
  value: string;
}

/** A held OAuth 2 token ran out: the editor says it beside the header, a send stops with it. */
export const ACCESS_TOKEN_EXPIRED = "Access token expired. Refresh it in Auth before sending.";

export type AuthBindingResult = { binding?: AuthBinding; error?: string; refusal?: SecretRefusedError };

const substituted = (text: string, context: AuthContext) => substituteVariables(text, context.variables ?? {});

/** The bearer token as sent: substituted, trimmed, without a leading "Bearer ". */
export function resolveBearerToken(auth: AuthRecord, context: AuthContext = {}): string {
  return substituted(auth.bearer.token, context)
    .trim()
    .replace(/^bearer\s+/i, "");
}

export function encodeBasicCredentials(username: string, password: string): string {
  return bytesToBase64(new TextEncoder().encode(`${username}:${password}`));
}

const RESERVED_HEADERS = new Set([
  "host",
  "content-length",
  "cookie",
  "content-type",
  "connection",
  "transfer-encoding",
]);

function fail(message: string): never {
  throw new Error(message);
}

/**
 * The record with its sent credential as the door answers it for a send to `requestUrl`; throws
 * the door's refusal.
 */
function throughDoor(auth: AuthRecord, requestUrl: string): AuthRecord {
  const destination = originDestination(requestUrl);
  switch (auth.type) {
    case "bearer":
      return { ...auth, bearer: { ...auth.bearer, token: secretOrThrow(auth, "bearer", destination) } };
    case "basic":
      return { ...auth, basic: { ...auth.basic, password: secretOrThrow(auth, "password", destination) } };
    case "api-key":
      return { ...auth, apiKey: { ...auth.apiKey, value: secretOrThrow(auth, "api-key", destination) } };
    default:
      return auth;
  }
}

function concreteBinding(stated: AuthRecord, requestUrl: string, context: AuthContext): AuthBinding | undefined {
  const auth = throughDoor(stated, requestUrl);
  switch (auth.type) {
    case "none":
    case "inherit":
      return undefined;
    case "bearer": {
      const token = resolveBearerToken(auth, context);
      if (token === "") fail("Enter a bearer token.");
      if (/\s/.test(token)) fail("A bearer token cannot contain whitespace.");
      const prefix = substituted(auth.bearer.prefix, context).trim();
      if (prefix !== "" && !isHttpToken(prefix)) fail("Enter a valid token prefix.");
      return { target: "header", name: "Authorization", value: prefix === "" ? token : `${prefix} ${token}` };
    }
    case "basic": {
      const username = substituted(auth.basic.username, context);
      if (username === "" && auth.basic.password === "") fail("Enter a username and password.");
      if (username.includes(":")) fail("A Basic Auth username cannot contain a colon.");
      const password = substituted(auth.basic.password, context);
      return { target: "header", name: "Authorization", value: `Basic ${encodeBasicCredentials(username, password)}` };
    }
    case "api-key": {
      const name = substituted(auth.apiKey.name, context).trim();
      const value = substituted(auth.apiKey.value, context);
      const placement = auth.apiKey.placement;
      if (name === "" || value === "") fail("Enter an API key name and value.");
      if (placement !== "query" && !isHttpToken(name)) fail("Enter a valid header or cookie name.");
      if (placement === "header" && RESERVED_HEADERS.has(name.toLowerCase())) {
        fail("Choose an authentication header such as X-API-Key or Authorization. For cookies, select Add to Cookie.");
      }
      return { target: placement, name, value: placement === "cookie" ? encodeURIComponent(value) : value };
    }
    case "oauth2": {
      // A token obtained for the client another environment named is not this one's.
      const token = heldToken(auth.oauth2, context.variables ?? {});
      if (!token) fail("Get an access token to authorize this request.");
      // The token goes only where its record's tokens were confirmed to go, as every credential does.
      const access = context.confirmedEndpoint
        ? token.accessToken
        : secretOrThrow({ ...auth, oauth2: { ...auth.oauth2, token } }, "access-token", originDestination(requestUrl));
      return { target: "header", name: "Authorization", value: `Bearer ${access}` };
    }
  }
}

/** The binding of the record after inheritance; never throws: problems come back as `error`. */
export function authBinding(auth: AuthRecord, requestUrl: string, context: AuthContext = {}): AuthBindingResult {
  try {
    const resolved = resolveAuthInheritance(auth, context);
    if (resolved.error !== undefined) return { error: resolved.error };
    const binding = concreteBinding(resolved.auth, requestUrl, context);
    if (!binding) return {};
    if (/[\r\n\0]/.test(binding.name + binding.value)) {
      return { error: "Authentication cannot contain line breaks or null characters." };
    }
    const token = resolved.auth.type === "oauth2" ? heldToken(resolved.auth.oauth2, context.variables ?? {}) : null;
    if (token?.expiresAt !== undefined && token.expiresAt <= Date.now()) {
      return { binding, error: ACCESS_TOKEN_EXPIRED };
    }
    return { binding };
  } catch (error) {
    if (error instanceof SecretRefusedError) return { error: error.message, refusal: error };
    const message = errorMessage(error, "Could not resolve authentication.");
    return { error: message };
  }
}
