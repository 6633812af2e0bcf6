// The rules behind the workspace settings panel, kept apart from its markup: the shared header
// rows with their trailing empty row, the shared auth profiles, the GraphQL default and the
// integration records the panel stores.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { AUTH_TYPE_OPTIONS, createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import type { EditorRow } from "@/fields";
import { INTEGRATION_RESOURCE_SCHEMA } from "@/model/schema";
import type { AuthProfile, SchemaDocument, SharedHeader, Workspace } from "@/model/workspace";
import { isObject } from "@/lib/guards";
import { withConfirmedDestination } from "@/engine";

export type RequestConfig = Workspace["requestConfig"];
export type IntegrationResource = z.infer<typeof INTEGRATION_RESOURCE_SCHEMA>;
export type SharedScope = SharedHeader["scope"];

export const SETTINGS_SECTIONS = [
  { value: "general", label: "General" },
  { value: "headers", label: "Shared headers" },
  { value: "auth", label: "Shared auth" },
  { value: "graphql", label: "GraphQL" },
  { value: "integrations", label: "Integrations" },
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]["value"];

export const HEADER_NAME_INVALID = "Header names may only use valid HTTP token symbols.";
export const UNDECLARED_SLOT = "Undeclared credential slot";
export const IDENTITY_CHANGED = "Integration identity cannot change";
export const LAST_USED_SCHEMA = "last-used";

// Shared headers

export interface SharedHeaderRow extends EditorRow {
  scope: SharedScope;
}

/** The shared headers as editor rows, followed by the one empty row that creates a header. */
export function sharedHeaderRows(headers: readonly SharedHeader[], trailingId: string): SharedHeaderRow[] {
  return [
    ...headers.map((h) => ({ id: h.id, key: h.name, value: h.value, enabled: h.enabled, scope: h.scope })),
    emptyHeaderRow(trailingId),
  ];
}

export function emptyHeaderRow(id: string): SharedHeaderRow {
  return { id, key: "", value: "", enabled: false, scope: "all" };
}

const isScope = (value: unknown): value is SharedScope => value === "all" || value === "http" || value === "graphql";

/**
 * The headers an edit of the rows stands for: every row with a name or a value, in the
 * editor's order; rows emptied of both are dropped. `trailingUsed` tells the panel to draw a
 * fresh identifier for the next empty row.
 */
export function headersFromRows(
  rows: readonly EditorRow[],
  trailingId: string,
): { headers: SharedHeader[]; trailingUsed: boolean } {
  const trailing = rows.find((row) => row.id === trailingId);
  const trailingUsed = trailing !== undefined && (trailing.key !== "" || trailing.value !== "");
  const headers = rows
    .filter((row) => row.key !== "" || row.value !== "")
    .map((row) => ({
      id: row.id,
      name: row.key,
      value: row.value,
      enabled: row.enabled,
      scope: isScope(row.scope) ? row.scope : "all",
    }));
  return { headers, trailingUsed };
}

// Shared auth

export function createAuthProfile(): AuthProfile {
  return { id: crypto.randomUUID(), name: "", enabled: true, scope: "all", value: createDefaultAuth() };
}

/** The label of a profile's auth type ("Bearer Token"), else the raw type. */
export function authTypeLabel(auth: Pick<AuthRecord, "type">): string {
  return AUTH_TYPE_OPTIONS.find((option) => option.value === auth.type)?.label ?? auth.type;
}

export function scopeLabel(scope: SharedScope): string {
  if (scope === "all") return "All requests";
  if (scope === "graphql") return "GraphQL requests";
  return "HTTP requests";
}

export const PROFILE_SCOPE_OPTIONS: ReadonlyArray<{ value: SharedScope; label: string }> = [
  { value: "all", label: "All requests" },
  { value: "http", label: "HTTP requests" },
  { value: "graphql", label: "GraphQL requests" },
];

/** A profile is saved only with a name and with an auth that actually authenticates. */
export function canSaveProfile(profile: AuthProfile): boolean {
  return profile.name.trim() !== "" && profile.value.type !== "none" && profile.value.type !== "inherit";
}

/** The configuration with the profile (its name trimmed) in place of its stored self, or appended. */
/**
 * The configuration with the profile saved. Saving is the user's word for where the profile's
 * client secret goes: it is bound to the token URL and client id the profile names now, with the
 * variables in use.
 */
export function saveProfile(
  config: RequestConfig,
  profile: AuthProfile,
  variables: Record<string, string> = {},
): RequestConfig {
  const saved = { ...profile, name: profile.name.trim(), value: withConfirmedDestination(profile.value, variables) };
  const stored = config.auth.some((p) => p.id === saved.id);
  return {
    ...config,
    auth: stored ? config.auth.map((p) => (p.id === saved.id ? saved : p)) : [...config.auth, saved],
  };
}

// GraphQL

export function schemaOptions(connections: readonly Pick<SchemaDocument, "id" | "name">[]) {
  return [
    { value: LAST_USED_SCHEMA, label: "Use last-used schema" },
    ...connections.map((c) => ({ value: c.id, label: c.name === "" ? "Untitled GraphQL schema" : c.name })),
  ];
}

/** The select's value: the default connection when it still exists, else "last-used". */
export function schemaSelection(
  connections: readonly Pick<SchemaDocument, "id">[],
  defaultId: string | undefined,
): string {
  return defaultId !== undefined && connections.some((c) => c.id === defaultId) ? defaultId : LAST_USED_SCHEMA;
}

// Integrations

export interface IntegrationStatus {
  id: string;
  name: string;
  enabled: boolean;
  available: boolean;
  capabilities: string[];
}

const STATUS_SCHEMA = lazySchema(() =>
  z.object({
    id: z.string(),
    name: z.string(),
    enabled: z.boolean(),
    available: z.boolean(),
    capabilities: z.array(z.string()).max(16),
  }),
);

/** The statuses the native side reports, keeping the available ones; anything malformed is left out. */
export function availableStatuses(answer: readonly unknown[]): IntegrationStatus[] {
  return answer.flatMap((entry) => {
    const parsed = STATUS_SCHEMA.safeParse(entry);
    return parsed.success && parsed.data.available ? [parsed.data] : [];
  });
}

/**
 * Whether the native answer already describes every integration of the list as it is now. The
 * native side reads the stored files, which the workbench writes shortly after each change: an
 * answer asked for right after a save may still describe the list before it.
 */
export function statusesDescribe(
  answer: readonly unknown[],
  integrations: readonly Pick<IntegrationResource, "id" | "enabled">[],
): boolean {
  return integrations.every((integration) =>
    answer.some((entry) => {
      const parsed = STATUS_SCHEMA.safeParse(entry);
      return parsed.success && parsed.data.id === integration.id && parsed.data.enabled === integration.enabled;
    }),
  );
}

/** The badge of an integration row: its capabilities, or "Provider unavailable". */
export function capabilityBadge(statuses: readonly IntegrationStatus[], id: string): string {
  const status = statuses.find((s) => s.id === id && s.available && s.capabilities.length > 0);
  return status ? status.capabilities.join(" · ") : "Provider unavailable";
}

export function credentialReference(workspaceId: string, integrationId: string, slot: string): string {
  return `yorl/${workspaceId}/integrations/${integrationId}/${slot}`;
}

/** An integration presentation as the settings panel reads it from the extension registry. */
export interface IntegrationPresentation {
  id: string;
  label: string;
  description: string;
  icon: string | undefined;
  initialConfig: Record<string, unknown>;
  credentialKeys: readonly string[];
  Settings: unknown;
}

/** The fields of a registered presentation the panel uses, each checked for its type. */
export function readPresentation(record: Readonly<Record<string, unknown>>): IntegrationPresentation {
  const keys = record.credentialKeys;
  return {
    id: String(record.id),
    label: String(record.label),
    description: typeof record.description === "string" ? record.description : "",
    icon: typeof record.icon === "string" && record.icon !== "" ? record.icon : undefined,
    initialConfig: isObject(record.initialConfig) ? record.initialConfig : {},
    credentialKeys: Array.isArray(keys) ? keys.filter((k): k is string => typeof k === "string") : [],
    Settings: typeof record.Settings === "function" || isObject(record.Settings) ? record.Settings : undefined,
  };
}

export function newIntegration(presentation: IntegrationPresentation): IntegrationResource {
  return {
    kind: "integration",
    id: crypto.randomUUID(),
    name: presentation.label,
    provider: presentation.id,
    enabled: true,
    configVersion: 1,
    config: structuredClone(presentation.initialConfig) as IntegrationResource["config"],
    credentials: {},
  };
}

/** The second line of an integration row: the provider's label and the endpoint when configured. */
export function integrationSummary(integration: IntegrationResource, presentation?: IntegrationPresentation): string {
  const label = presentation?.label ?? integration.provider;
  const endpoint = integration.config.endpoint;
  return typeof endpoint === "string" && endpoint !== "" ? `${label} · ${endpoint}` : label;
}

/** What saving an integration from its settings form needs of the outside. */
export interface IntegrationSaveContext {
  workspaceId: string;
  editing: IntegrationResource;
  credentialKeys: readonly string[];
  validateConfig(provider: string, version: number, config: unknown): Promise<Record<string, unknown>>;
  secretExists(reference: string): Promise<boolean>;
  /** Binds the credential stored under `reference` to the endpoint it is saved for. */
  bindEndpoint(reference: string, endpoint: string): Promise<void>;
}

/**
 * The integration the form's resource becomes once checked: same identity as the one being
 * edited, the configuration checked and migrated by the native side, and every declared slot
 * whose secret is stored pointing at it. Rejects with the first failure, storing nothing; once
 * all is checked, each of those credentials is bound to the checked endpoint, the one the user
 * saves it for: a lookup sends it nowhere else, whatever the project file says later.
 */
export async function checkedIntegration(
  resource: IntegrationResource,
  context: IntegrationSaveContext,
): Promise<IntegrationResource> {
  if (resource.id !== context.editing.id || resource.provider !== context.editing.provider) {
    throw new Error(IDENTITY_CHANGED);
  }
  const config = await context.validateConfig(resource.provider, resource.configVersion, resource.config);
  const credentials: IntegrationResource["credentials"] = { ...resource.credentials };
  for (const slot of context.credentialKeys) {
    const ref = credentialReference(context.workspaceId, resource.id, slot);
    if (await context.secretExists(ref)) credentials[slot] = { kind: "secret", ref };
  }
  const parsed = INTEGRATION_RESOURCE_SCHEMA.safeParse({ ...resource, config, credentials });
  if (!parsed.success) throw new Error(parsed.error.issues[0]?.message ?? "Invalid integration configuration");
  const endpoint = parsed.data.config.endpoint;
  if (typeof endpoint === "string") {
    for (const slot of context.credentialKeys) {
      const credential = parsed.data.credentials[slot];
      const ref = credentialReference(context.workspaceId, resource.id, slot);
      if (credential?.kind === "secret" && credential.ref === ref) await context.bindEndpoint(ref, endpoint);
    }
  }
  return parsed.data;
}

export function declaredSlot(credentialKeys: readonly string[], slot: string): void {
  if (!credentialKeys.includes(slot)) throw new Error(UNDECLARED_SLOT);
}
