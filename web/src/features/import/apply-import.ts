// Turning an importer's answer into saved workspace data: a new workspace from a collection or
// API description, or one more environment in the open workspace. Secrets are stored before the
// project is saved, and removed again when the save does not go through.
import type { PersistenceManager } from "@/features/persistence";
import type { SecureValueCache } from "@/features/secure-store";
import type { Environment, Variable, Workspace } from "@/model/workspace";
import { SECRET_REFERENCE_SCHEMA, type Project } from "@/model/schema";
import { secretGrantReference, secretOwnerId, storeSecretGrant, validateProject } from "@/features/workspaces";
import { withConfirmedDestination } from "@/engine";
import type { AuthSecretSlot } from "@/model/auth-defaults";
import { effectiveVariableValues } from "@/model/variables";
import {
  parseImportResult,
  summarizeImport,
  type ImportReport,
  type ImportSource,
  type ImportsService,
  type NormalizedImportResult,
} from "./import-result";

export const IMPORT_MESSAGES = Object.freeze({
  unresolvedErrors: "Resolve import errors before saving the project.",
  badSecretReference: "Import credentials must have unique references scoped to the destination workspace.",
  secretExists: "Import credentials must not overwrite existing secrets.",
  globalConflict:
    "Imported variables conflict with Global variables. Rename the conflicting Global variables before importing.",
  environmentGlobalConflict:
    "Imported environment variables conflict with Global variables. Rename the conflicting Global variables before importing.",
  notEnvironment: "Select a Postman environment export.",
});

export type ImportPersistence = Pick<PersistenceManager, "prepareImport" | "saveProject"> & {
  readonly secure: Pick<SecureValueCache, "exists" | "set" | "delete">;
};

type Transform = (workspace: Workspace) => Workspace;

/** After an import: its chosen environment is active and its first saved document is the one open tab. */
function defaultTransform(result: NormalizedImportResult): Transform {
  return (workspace) => {
    const environmentId = result.activeEnvironmentId;
    const active =
      environmentId !== undefined && workspace.environments.some((e) => e.id === environmentId)
        ? environmentId
        : workspace.activeEnvironmentId;
    const first = workspace.documents.find((d) => d.saved);
    return {
      ...workspace,
      activeEnvironmentId: active,
      ui: first
        ? { ...workspace.ui, openDocumentIds: [first.id], activeDocumentId: first.id, previewDocumentId: null }
        : workspace.ui,
    };
  };
}

async function checkSecrets(result: NormalizedImportResult, workspaceId: string, persistence: ImportPersistence) {
  const prefix = `yorl/${workspaceId}/`;
  const seen = new Set<string>();
  for (const { ref } of result.secrets) {
    if (!SECRET_REFERENCE_SCHEMA.safeParse(ref).success || !ref.startsWith(prefix) || seen.has(ref)) {
      throw new Error(IMPORT_MESSAGES.badSecretReference);
    }
    seen.add(ref);
  }
  // Every reference is checked before the first one is written.
  for (const { ref } of result.secrets) {
    if (await persistence.secure.exists(ref)) throw new Error(IMPORT_MESSAGES.secretExists);
  }
}

/** Stores the result's secrets and saves its project; answers the saved workspace. */
export async function saveImportedProject(
  result: NormalizedImportResult,
  persistence: ImportPersistence,
  transform?: Transform,
): Promise<Workspace> {
  if (result.diagnostics.some((d) => d.severity === "error")) throw new Error(IMPORT_MESSAGES.unresolvedErrors);
  const project: Project = await persistence.prepareImport(
    validateProject({ workspace: result.workspace, resources: result.resources }),
  );
  await checkSecrets(result, project.workspace.id, persistence);
  const stored: string[] = [];
  try {
    for (const { ref, value } of result.secrets) {
      await persistence.secure.set(ref, value);
      stored.push(ref);
    }
    for (const [ref, grant] of importedGrants(project, new Set(stored))) {
      await storeSecretGrant(persistence.secure, ref, grant);
      stored.push(secretGrantReference(ref));
    }
    return await persistence.saveProject(project, transform ?? defaultTransform(result));
  } catch (error) {
    // Nothing of a failed import stays behind; a deletion that fails too changes nothing more.
    await Promise.allSettled(stored.map((ref) => persistence.secure.delete(ref)));
    throw error;
  }
}

const AUTH_SLOTS: readonly [AuthSecretSlot, string][] = [
  ["bearer", "token"],
  ["password", "password"],
  ["api-key", "value"],
  ["client-secret", "clientSecret"],
];

/**
 * Choosing to import is the user's word for what each secret it wrote is for: the resource and
 * slot the import put it in, and nothing else. A file that later names it elsewhere is refused.
 */
function importedGrants(project: Project, stored: ReadonlySet<string>) {
  const grants = new Map<string, { owner: string; slot: AuthSecretSlot | null; destinations: [] }>();
  const workspaceId = project.workspace.id;
  const bind = (auth: unknown, owner: string) => {
    if (typeof auth !== "object" || auth === null) return;
    for (const [slot, field] of AUTH_SLOTS) {
      const value = (auth as Record<string, unknown>)[field] as { kind?: unknown; ref?: unknown } | undefined;
      if (value?.kind !== "secret" || typeof value.ref !== "string" || !stored.has(value.ref)) continue;
      // A reference the import put in two places binds to none of them.
      if (grants.has(value.ref)) grants.delete(value.ref);
      else grants.set(value.ref, { owner, slot, destinations: [] });
    }
  };
  // What it wrote for a variable (a sensitive value, a header or parameter it moved into one) is
  // granted to no credential slot: a variable may name it, no authentication slot may.
  const variable = (v: Project["workspace"]["variables"][number], owner: string) => {
    if (v.kind !== "static" || v.secretRef === undefined || !stored.has(v.secretRef)) return;
    if (grants.has(v.secretRef)) grants.delete(v.secretRef);
    else grants.set(v.secretRef, { owner: `${owner}/${v.id}`, slot: null, destinations: [] });
  };
  for (const v of project.workspace.variables) variable(v, `${workspaceId}/variables`);
  for (const resource of project.resources) {
    if (resource.kind === "environment")
      for (const v of resource.variables) variable(v, secretOwnerId(workspaceId, "environments", resource.id));
  }
  for (const profile of project.workspace.auth) bind(profile.config, secretOwnerId(workspaceId, "auth", profile.id));
  for (const resource of project.resources) {
    if (resource.kind === "http" || resource.kind === "graphql") {
      bind(resource.auth, secretOwnerId(workspaceId, "requests", resource.id));
    } else if (resource.kind === "schema" && resource.auth) {
      bind(resource.auth, secretOwnerId(workspaceId, "schemas", resource.id));
    }
  }
  return grants;
}

const trimmedNames = (list: readonly unknown[]): string[] =>
  list.flatMap((item) =>
    typeof item === "object" && item !== null && typeof (item as { name?: unknown }).name === "string"
      ? [(item as { name: string }).name.trim()]
      : [],
  );

const recordVariables = (record: Record<string, unknown>): unknown[] =>
  Array.isArray(record.variables) ? record.variables : [];

function clashesWithGlobals(variables: readonly unknown[], globals: readonly Variable[]): boolean {
  const taken = new Set(globals.map((v) => v.name.trim()));
  return trimmedNames(variables).some((name) => taken.has(name));
}

export interface ImportedWorkspace {
  workspace: Workspace;
  report: ImportReport;
}

/** Imports the source as a new workspace of its own, saved before it is answered. */
export async function importNewWorkspace(
  source: ImportSource,
  persistence: ImportPersistence,
  imports: ImportsService,
  globalVariables: readonly Variable[] = [],
): Promise<ImportedWorkspace> {
  const result = parseImportResult(await imports.normalize(source, crypto.randomUUID()));
  const imported = [
    ...recordVariables(result.workspace),
    ...result.resources.flatMap((r) => (r.kind === "environment" ? recordVariables(r) : [])),
  ];
  if (clashesWithGlobals(imported, globalVariables)) throw new Error(IMPORT_MESSAGES.globalConflict);
  const saved = await saveImportedProject(result, persistence);
  return {
    workspace: await grantImportedSecrets(saved, result, persistence, globalVariables),
    report: summarizeImport(result),
  };
}

/**
 * Choosing to import is the user's word for where the imported client secrets go: each profile
 * the import made with one is bound to the token URL and client id it names, with the imported
 * workspace's variables, as saving the profile would bind it.
 */
async function grantImportedSecrets(
  workspace: Workspace,
  result: NormalizedImportResult,
  persistence: ImportPersistence,
  globalVariables: readonly Variable[],
): Promise<Workspace> {
  const stored = new Set(result.secrets.filter((s) => s.value !== "").map((s) => s.ref));
  const values = effectiveVariableValues(workspace, [...globalVariables]);
  const auth = [];
  for (const profile of workspace.requestConfig.auth) {
    const ref = profile.value.secretRefs?.["client-secret"];
    if (profile.value.type !== "oauth2" || ref === undefined || !stored.has(ref)) {
      auth.push(profile);
      continue;
    }
    const value = withConfirmedDestination(profile.value, values);
    const grant = value.secretBindings?.["client-secret"];
    if (grant) await storeSecretGrant(persistence.secure, ref, grant);
    auth.push({ ...profile, value });
  }
  return { ...workspace, requestConfig: { ...workspace.requestConfig, auth } };
}

/** The environment's name, numbered "Name (2)", "Name (3)"… when the workspace already has it. */
export function freeEnvironmentName(workspace: Workspace, name: string): string {
  const base = name.trim() === "" ? "Imported environment" : name.trim();
  const taken = new Set(workspace.environments.map((e) => e.name.trim()));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base} (${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}

export interface ImportedEnvironment extends ImportedWorkspace {
  environmentId: string;
}

/** Imports one environment export into the open workspace, renamed when its name is taken. */
export async function applyEnvironmentImport(
  source: ImportSource,
  workspace: Workspace,
  globalVariables: readonly Variable[],
  persistence: ImportPersistence,
  imports: ImportsService,
): Promise<ImportedEnvironment> {
  const answer = parseImportResult(await imports.normalize(source, workspace.id, "environment"));
  const [record] = answer.resources;
  if (answer.workspace.id !== workspace.id || answer.resources.length !== 1 || record?.kind !== "environment") {
    throw new Error(IMPORT_MESSAGES.notEnvironment);
  }
  if (clashesWithGlobals(recordVariables(record), globalVariables)) {
    throw new Error(IMPORT_MESSAGES.environmentGlobalConflict);
  }
  const base =
    typeof record.name === "string" && record.name.trim() !== "" ? record.name.trim() : "Imported environment";
  const name = freeEnvironmentName(workspace, base);
  const result: NormalizedImportResult = {
    ...answer,
    resources: [{ ...record, name }],
    diagnostics:
      name === base
        ? answer.diagnostics
        : [
            ...answer.diagnostics,
            {
              severity: "warning",
              code: "duplicate-name",
              message: `Environment renamed to “${name}” because its name already exists.`,
              sourcePath: "#/name",
            },
          ],
  };
  const secrets = new Map(result.secrets.map((s) => [s.ref, s.value]));
  const environmentId = record.id;
  // The saved model is the open workspace as the user has it, with the new environment after its
  // own; the imported secrets are already known, so its sensitive values start out unlocked.
  const transform: Transform = (saved) => {
    const imported = saved.environments.find((e) => e.id === environmentId);
    if (!imported) return workspace;
    const unlocked: Environment = {
      ...imported,
      variables: imported.variables.map((v) => {
        const value = v.kind === "static" && v.secretRef !== undefined ? secrets.get(v.secretRef) : undefined;
        return value === undefined ? v : { ...v, value, loaded: true };
      }),
    };
    return { ...workspace, environments: [...workspace.environments, unlocked] };
  };
  const saved = await saveImportedProject(result, persistence, transform);
  return { workspace: saved, environmentId, report: summarizeImport(result) };
}
