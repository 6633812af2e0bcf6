// The provider connection of a lookup: the integration's endpoint with the headers (or query
// parameters) its authentication adds. Secrets reach the native side only this way, compiled
// here from the secure store, never stored in the integration file.
import { abortError, type HttpTransport } from "@/services";
import { heldToken, resolveAuthInheritance, type AuthContext, compileRequest, type EffectiveRequest } from "@/engine";
import { requestOAuthToken, resolveOAuthConfig, tokenWriteBack, type TokenContent } from "@/features/auth";
import { SAMPLE_REQUEST } from "@/features/requests";
import { createDefaultAuth, normalizeAuth, type AuthRecord } from "@/model/auth-defaults";
import type { TraceConnection } from "./types";

export const AUTH_UNAVAILABLE = "Integration authentication is unavailable. Open its settings to configure it.";
export const AUTHORIZE_FIRST = "Authorize this integration in its authentication settings first.";

export interface IntegrationDefinition {
  id: string;
  name?: string;
  provider?: string;
  config?: Record<string, unknown>;
}

export interface ConnectionServices {
  secureStore: { get(reference: string): Promise<string | null>; set(reference: string, value: string): Promise<void> };
  httpTransport?: HttpTransport;
  responseContent?: TokenContent;
  /**
   * Keeps a token obtained for authentication the integration inherits, in the workspace profile
   * of that id: a provider that rotates refresh tokens has made the old one worthless.
   */
  onTokenObtained?: (sourceId: string, update: (auth: AuthRecord) => AuthRecord) => void;
}

export function integrationSecretReference(workspaceId: string, integrationId: string, key: string): string {
  return `yorl/${workspaceId}/integrations/${integrationId}/${key}`;
}

/**
 * Where the endpoint a credential was saved for is kept, beside its secret. The integration
 * file is project content that others change; the binding is the user's own, written only
 * when the user saves the integration, so a credential never follows an edited file.
 */
export function integrationEndpointReference(secretReference: string): string {
  return `${secretReference}/endpoint`;
}

/** At most this many bytes of an endpoint from the project file are quoted in a sentence. */
const QUOTED_ENDPOINT_BYTES = 64;

function quotedEndpoint(endpoint: string): string {
  const encoder = new TextEncoder();
  if (encoder.encode(endpoint).length <= QUOTED_ENDPOINT_BYTES) return endpoint;
  let kept = "";
  let bytes = 0;
  for (const character of endpoint) {
    bytes += encoder.encode(character).length;
    if (bytes > QUOTED_ENDPOINT_BYTES) break;
    kept += character;
  }
  return `${kept}…`;
}

export function endpointChangedMessage(endpoint: string): string {
  return `The endpoint of this integration changed since its credentials were saved. Save the integration again to use them with ${quotedEndpoint(endpoint)}.`;
}

export function endpointUnconfirmedMessage(endpoint: string): string {
  return `The credentials of this integration are not yet tied to an endpoint. Save the integration again to use them with ${quotedEndpoint(endpoint)}.`;
}

/** The credential keys the configured authentication reads, as the native side names them. */
function credentialKeys(config: Record<string, unknown>): string[] {
  if (config.auth === "request") return ["auth"];
  if (config.auth === "bearer") return ["apiToken"];
  return [];
}

/**
 * Refuses, before any secret is read for sending, credentials saved for another endpoint than
 * the one the definition names now, and credentials saved before they were bound to one. A key
 * with nothing stored has nothing to send and is left to the usual checks.
 */
async function checkEndpointBinding(
  config: Record<string, unknown>,
  endpoint: string,
  reference: (key: string) => string,
  services: ConnectionServices,
): Promise<void> {
  for (const key of credentialKeys(config)) {
    const bound = await services.secureStore.get(integrationEndpointReference(reference(key)));
    if (bound === endpoint) continue;
    if (bound !== null) throw new Error(endpointChangedMessage(endpoint));
    const stored = await services.secureStore.get(reference(key));
    if (stored !== null) throw new Error(endpointUnconfirmedMessage(endpoint));
  }
}

function needsToken(auth: AuthRecord, context: AuthContext): boolean {
  if (auth.type !== "oauth2") return false;
  const token = heldToken(auth.oauth2, context.variables ?? {});
  if (!token) return true;
  return auth.oauth2.autoRefresh && token.expiresAt !== undefined && token.expiresAt <= Date.now();
}

async function storedRequestAuth(
  reference: string,
  context: AuthContext,
  services: ConnectionServices,
  signal: AbortSignal,
): Promise<AuthRecord> {
  const text = await services.secureStore.get(reference);
  if (text === null) throw new Error(AUTH_UNAVAILABLE);
  const stored = normalizeAuth(JSON.parse(text));
  const resolution = resolveAuthInheritance(stored, context);
  if (resolution.error !== undefined) throw new Error(resolution.error);
  let auth = resolution.auth;
  if (needsToken(auth, context)) {
    const existing = heldToken(auth.oauth2, context.variables ?? {});
    if (!existing && auth.oauth2.grantType === "authorization_code") throw new Error(AUTHORIZE_FIRST);
    const token = await requestOAuthToken(
      resolveOAuthConfig(auth.oauth2, context),
      existing ? "refresh" : "initial",
      undefined,
      services.httpTransport,
      services.responseContent,
      signal,
    );
    auth = { ...auth, oauth2: { ...auth.oauth2, token } };
    if (stored.type !== "inherit") await services.secureStore.set(reference, JSON.stringify(auth));
    else if (resolution.source) {
      const home = tokenWriteBack(stored, context, token);
      if (home?.sourceId !== undefined) services.onTokenObtained?.(home.sourceId, home.update);
    }
  }
  return auth;
}

/**
 * The connection for the definition, or none when it names no endpoint. Its credentials are
 * compiled in only while they are bound to the endpoint the definition names.
 */
export async function resolveTraceConnection(
  definition: IntegrationDefinition,
  workspaceId: string,
  context: AuthContext,
  services: ConnectionServices,
  signal: AbortSignal,
): Promise<TraceConnection | undefined> {
  const config = definition.config ?? {};
  if (typeof config.endpoint !== "string") return undefined;
  const reference = (key: string) => integrationSecretReference(workspaceId, definition.id, key);
  await checkEndpointBinding(config, config.endpoint, reference, services);
  let auth = createDefaultAuth();
  if (config.auth === "request") {
    auth = await storedRequestAuth(reference("auth"), context, services, signal);
  } else if (config.auth === "bearer") {
    const token = (await services.secureStore.get(reference("apiToken"))) ?? "";
    auth = { ...auth, type: "bearer", bearer: { ...auth.bearer, token } };
  }
  const request: EffectiveRequest = { ...SAMPLE_REQUEST, headers: [], url: config.endpoint, auth };
  const compiled = await compileRequest(request, context);
  if (signal.aborted) throw abortError("Cancelled");
  return { endpoint: compiled.request.url, headers: compiled.request.headers.map(([name, value]) => [name, value]) };
}
