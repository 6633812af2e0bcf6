// The provider connection of a lookup: the integration's endpoint with the headers (or query
// parameters) its authentication adds. Secrets reach the native side only this way, compiled
// here from the secure store, never stored in the integration file.
import { abortError, type HttpTransport } from "@/services";
import {
  holdsSecret,
  planToken,
  resolveAuthInheritance,
  secretDestination,
  withSavedDestination,
  type AuthContext,
  compileRequest,
  type EffectiveRequest,
} from "@/engine";
import { secretOwnerId } from "@/features/workspaces";
import {
  recordTokenRequest,
  resolveOAuthConfig,
  tokenWriteBack,
  type TokenContent,
  type TokenHome,
  type TokenUpdate,
} from "@/features/auth";
import { SAMPLE_REQUEST } from "@/model/sample-request";
import { utf8Prefix } from "@/lib/utf8-prefix";
import { createDefaultAuth, normalizeAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import type { VariableValues } from "@/model/templates";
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
  onTokenObtained?: TokenHome;
  /** The variables in force now, which another environment chosen during a lookup changes. */
  variablesNow?: () => VariableValues;
}

export function integrationSecretReference(workspaceId: string, integrationId: string, key: string): string {
  return `yorl/${workspaceId}/integrations/${integrationId}/${key}`;
}

/**
 * Where the endpoints a credential was saved for are kept, beside its secret. The integration
 * file is project content that others change; the binding is the user's own, written only
 * when the user saves the integration, so a credential never follows an edited file.
 */
export function integrationEndpointReference(secretReference: string): string {
  return `${secretReference}/endpoint`;
}

/**
 * At most this many endpoints are kept for one credential; saving it for one more lets the one
 * confirmed longest ago go, so that the stored binding stays small however often it is saved.
 */
export const MAX_BOUND_ENDPOINTS = 32;

/**
 * The endpoints a binding's stored text holds: a JSON array of them, or, as stored when a
 * credential held one endpoint at a time, the endpoint itself as a set of one. An endpoint is a
 * URL or a template of variables, so neither begins with "[". An array that holds anything but
 * text holds nothing.
 */
export function boundEndpoints(stored: string | null): string[] {
  if (stored === null) return [];
  if (!stored.startsWith("[")) return [stored];
  try {
    const parsed: unknown = JSON.parse(stored);
    if (Array.isArray(parsed) && parsed.every((entry) => typeof entry === "string")) return parsed;
  } catch {
    // Text that does not parse confirms no endpoint: saving the integration again writes it anew.
  }
  return [];
}

/** The stored binding once `endpoint` is confirmed beside those saved before. */
export function withBoundEndpoint(stored: string | null, endpoint: string): string {
  const kept = boundEndpoints(stored).filter((saved) => saved !== endpoint);
  return JSON.stringify([...kept, endpoint].slice(-MAX_BOUND_ENDPOINTS));
}

/** At most this many bytes of an endpoint or name from the project file are quoted in a sentence. */
const QUOTED_BYTES = 64;
/** A refusal lists at most this many of the endpoints a credential was saved for. */
const LISTED_ENDPOINTS = 4;

const quoted = (text: string) => `“${utf8Prefix(text, QUOTED_BYTES)}”`;

/**
 * Why an integration's credentials are not sent: the endpoints they were saved for (none when
 * they were saved before credentials were bound to one) and where they would go now. The native
 * side words its own refusal of the same case alike.
 */
export function endpointRefusedMessage(name: string | undefined, saved: readonly string[], now: string): string {
  const owner = name === undefined || name === "" ? "this integration" : quoted(name);
  const listed =
    saved.length === 0
      ? "no endpoint yet"
      : saved.slice(0, LISTED_ENDPOINTS).map(quoted).join(", ") +
        (saved.length > LISTED_ENDPOINTS ? ` and ${saved.length - LISTED_ENDPOINTS} more` : "");
  return `The credentials of ${owner} were saved for ${listed}; they would now go to ${quoted(now)}. Nothing was sent. Save the integration again to use them with ${quoted(now)}.`;
}

/** Whether an endpoint names variables, filled from the environment in use when it is compiled. */
function isTemplated(endpoint: string): boolean {
  return endpoint.includes("{{");
}

/** The endpoint with the context's variables filled in, as a lookup compiles it. */
async function resolvedEndpoint(endpoint: string, context: AuthContext): Promise<string> {
  const request: EffectiveRequest = { ...SAMPLE_REQUEST, headers: [], url: endpoint, auth: createDefaultAuth() };
  return (await compileRequest(request, context)).request.url;
}

/**
 * The endpoint a connection's requests go to, in the form the native side compares: serialised,
 * without query or fragment, without trailing slashes.
 */
function connectionBase(endpoint: string): string {
  const url = new URL(endpoint);
  url.search = "";
  url.hash = "";
  return url.href.replace(/\/+$/u, "");
}

/**
 * What a credential saved now for `endpoint` is bound to. A plain endpoint is bound as written.
 * One with variables goes wherever the environment sends it, so it is bound to the host it
 * resolves to in the context the user saves it in: another environment that names another host
 * does not inherit the credential.
 */
export async function endpointBinding(endpoint: string, context: AuthContext): Promise<string> {
  if (!isTemplated(endpoint)) return endpoint;
  return connectionBase(await resolvedEndpoint(endpoint, context));
}

/** The credential keys the configured authentication reads, as the native side names them. */
function credentialKeys(config: Record<string, unknown>): string[] {
  if (config.auth === "request") return ["auth"];
  if (config.auth === "bearer") return ["apiToken"];
  return [];
}

/**
 * Refuses, before any secret is read for sending, credentials saved for other endpoints than the
 * one the definition names now (for one with variables: the host it resolves to now), and
 * credentials saved before they were bound to one. A key with nothing stored has nothing to send
 * and is left to the usual checks.
 */
async function checkEndpointBinding(
  definition: IntegrationDefinition,
  endpoint: string,
  context: AuthContext,
  reference: (key: string) => string,
  services: ConnectionServices,
): Promise<void> {
  const keys = credentialKeys(definition.config ?? {});
  if (keys.length === 0) return;
  // A binding saved when templates were bound as written names no host: it matches nothing here.
  const expected = await endpointBinding(endpoint, context);
  // The sentence names where the credentials would go now: for an endpoint with variables that
  // is the address the environment in use gives it, not the template the user cannot confirm.
  const destination = isTemplated(endpoint) ? expected : endpoint;
  for (const key of keys) {
    const saved = boundEndpoints(await services.secureStore.get(integrationEndpointReference(reference(key))));
    if (saved.includes(expected)) continue;
    if (saved.length > 0 || (await services.secureStore.get(reference(key))) !== null) {
      throw new Error(endpointRefusedMessage(definition.name, saved, destination));
    }
  }
}

/**
 * An integration's own OAuth record as the user saves it in its settings: its client secret,
 * stored with the record, is bound to the integration and to the token URL and client the record
 * names with the variables in use now, beside those saved before. A token URL with variables
 * goes wherever an environment file sends it, so each host it resolves to is confirmed once, by
 * saving the integration under that environment.
 */
export function boundIntegrationAuth(
  auth: AuthRecord,
  integration: { workspaceId: string; id: string; name: string },
  variables: VariableValues,
): AuthRecord {
  if (auth.type !== "oauth2" || !holdsSecret(auth, "client-secret")) return auth;
  const owned: AuthRecord = {
    ...auth,
    secretOwner: ownerOf(integration),
    secretRefs: {
      ...auth.secretRefs,
      "client-secret": integrationSecretReference(integration.workspaceId, integration.id, "auth"),
    },
  };
  return withSavedDestination(owned, secretDestination(auth.oauth2, variables));
}

const ownerOf = (integration: { workspaceId: string; id: string; name: string }) => ({
  id: secretOwnerId(integration.workspaceId, "integrations", integration.id),
  name: integration.name.trim() === "" ? "this integration" : integration.name.trim(),
});

/**
 * The integration's own OAuth record as a lookup sends it: one saved before its client secret
 * was bound holds it for no destination yet, so that nothing goes out until the user saves the
 * integration again.
 */
function ownedIntegrationAuth(auth: AuthRecord, workspaceId: string, definition: IntegrationDefinition): AuthRecord {
  if (auth.type !== "oauth2" || !holdsSecret(auth, "client-secret") || auth.secretBindings?.["client-secret"]) {
    return auth;
  }
  const owner = ownerOf({ workspaceId, id: definition.id, name: definition.name ?? "" });
  return {
    ...auth,
    secretOwner: owner,
    secretRefs: { ...auth.secretRefs, "client-secret": integrationSecretReference(workspaceId, definition.id, "auth") },
    secretBindings: {
      ...auth.secretBindings,
      "client-secret": { owner: owner.id, slot: "client-secret", destinations: [] },
    },
  };
}

/** The authentication record stored in the slot; null when there is none. */
async function readStoredAuth(slot: Pick<StoredAuthSlot, "get">): Promise<AuthRecord | null> {
  const text = await slot.get();
  if (text === null) return null;
  try {
    return normalizeAuth(JSON.parse(text));
  } catch {
    // A record that cannot be read is no authentication; the settings write a new one.
    throw new Error(AUTH_UNAVAILABLE);
  }
}

/**
 * Keeps a token a lookup obtained: in the integration's own stored record, or in the profile it
 * inherits. Either is read with the values in force when the token arrives, and given the token
 * only while it still names the client the token was obtained for.
 */
async function keepLookupToken(
  reference: string,
  stored: AuthRecord,
  context: AuthContext,
  token: OAuthToken,
  services: ConnectionServices,
): Promise<void> {
  const home = tokenWriteBack(stored, context, token);
  if (!home) return;
  if (stored.type === "inherit") {
    if (home.sourceId !== undefined) services.onTokenObtained?.(home.sourceId, home.update);
    return;
  }
  await keepIntegrationToken(
    { get: () => services.secureStore.get(reference), set: (text) => services.secureStore.set(reference, text) },
    home.update,
    services.variablesNow?.(),
  );
}

/** The secure-store slot that holds an integration's own authentication record. */
export interface StoredAuthSlot {
  get(): Promise<string | null>;
  set(text: string): Promise<void>;
}

/**
 * Keeps a token obtained for an integration's own authentication (by a lookup, by its settings)
 * in the record stored for it, read as it is when the token arrives: the settings may have saved
 * it meanwhile, or their form been closed. `update` gives the record the token only while it
 * names the client the token was obtained for, with `variables` (those in force now). A record
 * not yet saved, or one that cannot be read or written, keeps what it has.
 */
export async function keepIntegrationToken(
  slot: StoredAuthSlot,
  update: TokenUpdate,
  variables?: VariableValues,
): Promise<void> {
  try {
    const current = await readStoredAuth(slot).catch(() => null);
    const updated = current?.type === "oauth2" ? update(current, variables) : current;
    if (updated && updated !== current) await slot.set(JSON.stringify(updated));
  } catch {
    // Whoever asked still uses the token; the next renewal asks the provider again.
  }
}

async function storedRequestAuth(
  reference: string,
  owner: { workspaceId: string; definition: IntegrationDefinition },
  context: AuthContext,
  services: ConnectionServices,
  signal: AbortSignal,
): Promise<AuthRecord> {
  const stored = await readStoredAuth({ get: () => services.secureStore.get(reference) });
  if (stored === null) throw new Error(AUTH_UNAVAILABLE);
  const resolution = resolveAuthInheritance(ownedIntegrationAuth(stored, owner.workspaceId, owner.definition), context);
  if (resolution.error !== undefined) throw new Error(resolution.error);
  let auth = resolution.auth;
  // The same decision a request's send makes, with this lookup's own wording where it differs.
  const plan = planToken(auth, context.variables ?? {});
  if (plan.need === "authorize") throw new Error(AUTHORIZE_FIRST);
  if (plan.need === "refused") throw new Error(plan.error);
  if (plan.need === "obtain") {
    // The profile it inherits, or the integration's own record: every holder's renewal of it is
    // one, started from the newest token any of them has seen. The token is kept as soon as it
    // arrives, even when the lookup was cancelled meanwhile.
    let kept: Promise<void> = Promise.resolve();
    const keep = (token: OAuthToken) => {
      kept = keepLookupToken(reference, stored, context, token, services);
    };
    const token = await recordTokenRequest(
      resolution.source?.id ?? reference,
      resolveOAuthConfig(auth.oauth2, context),
      plan.mode,
      services.httpTransport,
      services.responseContent,
      signal,
      keep,
    );
    auth = { ...auth, oauth2: { ...auth.oauth2, token } };
    await kept;
  }
  return auth;
}

/**
 * The connection for the definition, or none when it names no endpoint. Its credentials are
 * compiled in only while they are bound to the endpoint the definition names, or for one with
 * variables, to the host it resolves to in this context.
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
  await checkEndpointBinding(definition, config.endpoint, context, reference, services);
  let auth = createDefaultAuth();
  if (config.auth === "request") {
    auth = await storedRequestAuth(reference("auth"), { workspaceId, definition }, context, services, signal);
  } else if (config.auth === "bearer") {
    const token = (await services.secureStore.get(reference("apiToken"))) ?? "";
    auth = { ...auth, type: "bearer", bearer: { ...auth.bearer, token } };
  }
  const request: EffectiveRequest = { ...SAMPLE_REQUEST, headers: [], url: config.endpoint, auth };
  const compiled = await compileRequest(request, context);
  if (signal.aborted) throw abortError("Cancelled");
  return { endpoint: compiled.request.url, headers: compiled.request.headers.map(([name, value]) => [name, value]) };
}
