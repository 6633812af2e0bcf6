// The rules of a trace integration's settings form, apart from its markup: what it starts from,
// how the saved authentication is read back, how header rows are kept, and how a save keeps the
// secure store and the integration file in agreement.
import type { EditorRow } from "@/fields";
import { createDefaultAuth, normalizeAuth, type AuthRecord } from "@/model/auth-defaults";
import type { IntegrationResource } from "./settings-rules";

export const AUTH_READ_FAILED = "Could not read the saved authentication from secure storage.";
export const INTEGRATION_SAVE_FAILED = "Could not save this integration. Check the endpoint and secure storage.";

export type IntegrationTracing = NonNullable<IntegrationResource["tracing"]>;
export type TracingHeader = IntegrationTracing["requestHeaders"][number];

export function initialTracing(resource: IntegrationResource): IntegrationTracing {
  return resource.tracing ?? { propagation: "w3c", requestHeaders: [], responseHeaders: [] };
}

export function initialEndpoint(resource: IntegrationResource): string {
  const endpoint = resource.config.endpoint;
  return typeof endpoint === "string" ? endpoint : "";
}

/** The header rows as the editor shows them, with one empty row at the end to type a new one into. */
export function headerEditorRows(list: string, headers: readonly TracingHeader[]): EditorRow[] {
  return [...headers, { name: "", value: "", enabled: true }].map((header, index) => ({
    id: `${list}-${index}`,
    key: header.name,
    value: header.value,
    enabled: header.enabled,
  }));
}

/** The headers an edit stands for: rows emptied of both name and value are dropped. */
export function headersFromEditorRows(rows: readonly EditorRow[]): TracingHeader[] {
  return rows
    .filter((row) => row.key !== "" || row.value !== "")
    .map((row) => ({ name: row.key, value: row.value, enabled: row.enabled }));
}

export function canSaveIntegration(form: {
  loaded: boolean;
  saving: boolean;
  name: string;
  endpoint: string;
}): boolean {
  return form.loaded && !form.saving && form.name.trim() !== "" && form.endpoint.trim() !== "";
}

/**
 * The authentication to edit, read from the slot the saved configuration names; undefined
 * keeps what is being edited (an edit in the tab state wins over the stored record).
 */
export async function savedAuthentication(
  configAuth: unknown,
  getCredential: ((slot: string) => Promise<string | null>) | undefined,
  editing: AuthRecord,
): Promise<AuthRecord | undefined> {
  if (!getCredential) return undefined;
  const keep = editing.type !== "none";
  if (configAuth === "request") {
    const text = await getCredential("auth");
    if (text === null || text === "") return undefined;
    const stored = normalizeAuth(JSON.parse(text));
    return keep ? undefined : stored;
  }
  if (configAuth === "bearer") {
    const token = (await getCredential("apiToken")) ?? "";
    if (keep) return undefined;
    const auth = createDefaultAuth();
    return { ...auth, type: "bearer", bearer: { ...auth.bearer, token, prefix: "Bearer" } };
  }
  return undefined;
}

export interface IntegrationEdits {
  name: string;
  endpoint: string;
  tracing: IntegrationTracing;
  auth: AuthRecord;
}

/** The integration the form hands to the settings page: the received one with the edits applied. */
export function editedIntegration(value: IntegrationResource, edits: IntegrationEdits): IntegrationResource {
  return {
    ...value,
    name: edits.name.trim(),
    config: { ...value.config, endpoint: edits.endpoint.trim(), auth: "request" },
    tracing: edits.tracing,
  };
}

export interface CredentialSlots {
  getCredential(slot: string): Promise<string | null>;
  setCredential(slot: string, value: string): Promise<void>;
  deleteCredential?: (slot: string) => Promise<void>;
}

/**
 * Saves the edits: the authentication goes into slot "auth" first, since the page records
 * only the slots that hold a secret; should the page refuse the integration, the slot gets its
 * earlier value back (or is emptied again), so the stored file never disagrees with the store.
 */
export async function saveIntegrationEdits(
  value: IntegrationResource,
  edits: IntegrationEdits,
  slots: CredentialSlots,
  onSave: (integration: IntegrationResource) => Promise<void>,
): Promise<void> {
  const previous = await slots.getCredential("auth");
  await slots.setCredential("auth", JSON.stringify(edits.auth));
  try {
    await onSave(editedIntegration(value, edits));
  } catch (failure) {
    try {
      if (previous !== null) await slots.setCredential("auth", previous);
      else await slots.deleteCredential?.("auth");
    } catch {
      // The refused save is what the form reports; a store that also refuses the way back
      // leaves nothing else to try from here.
    }
    throw failure;
  }
}
