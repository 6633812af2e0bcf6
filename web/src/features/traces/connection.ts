// The provider connection of a lookup: the integration's endpoint with the headers (or query
// parameters) its authentication adds. Secrets reach the native side only this way, compiled
// here from the secure store, never stored in the integration file.
import { abortError } from "@/app/services";
import type { HttpTransport } from "@/app/services/types";
import {
  requestOAuthToken,
  resolveAuthInheritance,
  resolveOAuthConfig,
  type AuthContext,
  type TokenContent,
} from "@/features/auth";
import { compileRequest, SAMPLE_REQUEST, type EffectiveRequest } from "@/features/requests";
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
}

export function integrationSecretReference(workspaceId: string, integrationId: string, key: string): string {
  return `yorl/${workspaceId}/integrations/${integrationId}/${key}`;
}

function needsToken(auth: AuthRecord): boolean {
  if (auth.type !== "oauth2") return false;
  const token = auth.oauth2.token;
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
  if (needsToken(auth)) {
    const existing = auth.oauth2.token;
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
  }
  return auth;
}

/** The connection for the definition, or none when it names no endpoint. */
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
