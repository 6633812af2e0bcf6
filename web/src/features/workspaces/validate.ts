// Whole-project checks that no single file can make: ownership of secret references (a file
// names only the secrets its own resource saved, so a shared file cannot send another one's; an
// authentication record's are held to their grants as they are read), unique identifiers and
// names, and references between resources.
import { isImportedReference, SECRET_SLOT_LABELS } from "@/engine";
import { isObject } from "@/lib/guards";
import { utf8Prefix } from "@/lib/utf8-prefix";
import type { SecretGrant } from "@/model/auth-defaults";
import { MANIFEST_SCHEMA, RESOURCE_SCHEMA, type Project, type Resource, type VariableConfig } from "@/model/schema";

/** At most this many bytes of a reference from a project file are quoted in a sentence. */
const QUOTED_REFERENCE_BYTES = 64;

export function foreignSecretMessage(reference: string): string {
  return `A project file names a secret that belongs to another resource (${utf8Prefix(reference, QUOTED_REFERENCE_BYTES)}). The project is not opened and nothing is sent with it: remove the reference from the file, or enter the secret again in the resource that uses it.`;
}

/**
 * Which stored secrets a place in the project may name, past the workspace's own prefix: the
 * folders of the resource that saved them there, and what an import wrote. Variables keep the
 * reference they were made with when they move between the workspace and an environment, so
 * they may name any variable's secret, but never a credential, a token or a client secret.
 */
export type Owner = readonly string[];
const IMPORTED = "imports/";
export const VARIABLE_SECRETS: Owner = ["variables/", "environments/"];

function ownerOf(resource: Resource): Owner {
  switch (resource.kind) {
    case "http":
    case "graphql":
      return [`requests/${resource.id}/`];
    case "schema":
      return [`schemas/${resource.id}/`];
    case "integration":
      return [`integrations/${resource.id}/`];
    case "environment":
      return VARIABLE_SECRETS;
    default:
      return [];
  }
}

/**
 * Whether a secret an import wrote may be read outside an authentication slot (a sensitive
 * variable, a header): only when the import wrote it for one. The grant kept beside it says so
 * (no credential slot); one an import wrote before grants were kept says so by its name, which
 * an import gives a variable's own secret alone. A secret bound to a resource's credential slot,
 * or whose owner cannot be told, would be sent without the check its slot's reads make: `place`
 * is then told to load without it, and why. Null when it may be read.
 */
export function importedSecretRefusal(reference: string, grant: SecretGrant | null, place: string): string | null {
  if (!isImportedReference(reference)) return null;
  const written = grant === null ? reference.split("/").at(-1)!.startsWith("variable-") : grant.slot === null;
  if (written) return null;
  const owner = grant?.owner ?? null;
  const saved =
    grant?.slot && owner !== null
      ? `the ${SECRET_SLOT_LABELS[grant.slot]} of another resource (${utf8Prefix(owner.split("/").slice(1).join("/"), QUOTED_REFERENCE_BYTES)})`
      : "a secret an import wrote whose owner is unknown: this machine has no record that it was imported for a variable or header";
  return `${place} names in its file ${saved}. It is loaded without that value and nothing is sent with it: enter the value again there to use one.`;
}

/** A reference's path past "yorl/<workspace>/", the folder of the resource that saved it first. */
const referencePath = (reference: string) => reference.split("/").slice(2).join("/");

/**
 * Why `place`, which may name only the secrets saved in `owner`'s folders, is loaded without the
 * one its file names: it lies in another resource's folder. Null when it is the place's own, and
 * for one an import wrote, which is held to the grant kept beside it instead.
 */
export function foreignPlaceRefusal(reference: string, owner: Owner, place: string): string | null {
  const path = referencePath(reference);
  if (path.startsWith(IMPORTED) || owner.some((folder) => path.startsWith(folder))) return null;
  const resource = path.split("/").slice(0, 2).join("/");
  return `${place} names in its file a secret of another resource (${utf8Prefix(resource, QUOTED_REFERENCE_BYTES)}). It is loaded without that value and nothing is sent with it: enter the value again there to use one.`;
}

/**
 * The owner of a place whose references are held to their owner as they are read, one by one: an
 * authentication record, whose slots are checked against their grants, and a sensitive variable or
 * a schema connection's header, which `foreignPlaceRefusal` sets aside alone.
 */
const CHECKED_ON_READING: Owner = ["*"];

function checkReference(reference: string, prefix: string, owner: Owner, message: string): void {
  if (!reference.startsWith(prefix)) throw new Error(message);
  const path = reference.slice(prefix.length);
  // What an import wrote is held to the grant kept beside it as it is read, here and in
  // authentication slots alike: no file says what it is for.
  if (owner === CHECKED_ON_READING || path.startsWith(IMPORTED)) return;
  if (!owner.some((folder) => path.startsWith(folder))) throw new Error(foreignSecretMessage(reference));
}

function checkReferences(value: unknown, prefix: string, owner: Owner): void {
  if (Array.isArray(value)) {
    for (const item of value) checkReferences(item, prefix, owner);
    return;
  }
  if (!isObject(value)) return;
  if (value.kind === "secret" && typeof value.ref === "string") {
    checkReference(value.ref, prefix, owner, "Secret references must belong to this workspace.");
  }
  if (value.kind === "static" && value.sensitive === true && typeof value.secretRef === "string") {
    checkReference(value.secretRef, prefix, owner, "Sensitive variable references must belong to this workspace.");
  }
  for (const item of Object.values(value)) checkReferences(item, prefix, owner);
}

/** The manifest's places: its variables, each shared profile, and the rest, which owns none. */
function checkManifestReferences(workspace: Project["workspace"], prefix: string): void {
  const { variables, auth, ...rest } = workspace;
  checkReferences(variables, prefix, CHECKED_ON_READING);
  for (const profile of auth) checkReferences(profile, prefix, CHECKED_ON_READING);
  checkReferences(rest, prefix, []);
}

/**
 * A resource's places: those held to their owner as they are read (its authentication, an
 * environment's variables, a schema connection's headers), which are refused alone there so that
 * the rest of the project opens, and the rest, checked here.
 */
function checkResourceReferences(resource: Resource, prefix: string): void {
  if (resource.kind === "environment") {
    const { variables, ...rest } = resource;
    checkReferences(variables, prefix, CHECKED_ON_READING);
    checkReferences(rest, prefix, ownerOf(resource));
    return;
  }
  const { auth, introspectionHeaders, ...rest } = resource as Resource & {
    auth?: unknown;
    introspectionHeaders?: unknown;
  };
  checkReferences(rest, prefix, ownerOf(resource));
  checkReferences(auth, prefix, CHECKED_ON_READING);
  checkReferences(introspectionHeaders, prefix, CHECKED_ON_READING);
}

function duplicates(values: string[]): boolean {
  return new Set(values).size !== values.length;
}

function uniqueNames(names: string[]): boolean {
  const trimmed = names.map((n) => n.trim()).filter((n) => n !== "");
  return !duplicates(trimmed);
}

function checkVariable(variable: VariableConfig, resources: Resource[]): void {
  if (variable.kind === "static") {
    if (variable.sensitive) {
      if (variable.secretRef === undefined || variable.value !== undefined) {
        throw new Error("A sensitive static variable must contain only a SecretRef.");
      }
    } else if (variable.value === undefined || variable.secretRef !== undefined) {
      throw new Error("A non-sensitive static variable must contain a plain value.");
    }
  } else if (variable.kind === "external-secret") {
    if (!variable.sensitive) throw new Error("An external secret must be marked sensitive.");
  } else {
    if (
      variable.documentId !== "" &&
      !resources.some((r) => r.id === variable.documentId && (r.kind === "http" || r.kind === "graphql"))
    ) {
      throw new Error("A dynamic variable refers to a missing saved request.");
    }
    const environment = variable.environment;
    if (
      environment.type === "specific" &&
      !resources.some((r) => r.id === environment.environmentId && r.kind === "environment")
    ) {
      throw new Error("A dynamic variable refers to a missing environment.");
    }
    if (variable.refresh === "cache" && variable.cacheTtlSeconds === undefined) {
      throw new Error("A cached dynamic variable requires a positive cache duration.");
    }
  }
}

/**
 * Each resource value already found valid, with what its validation made of it. The save of an
 * unchanged document hands on the same resource object, which is validated once.
 */
const validResources = new WeakMap<object, Resource>();

/** One resource validated, with its defaults filled in; throws the first failure. */
export function validResource(raw: unknown): Resource {
  const known = isObject(raw) ? validResources.get(raw) : undefined;
  if (known) return known;
  const result = RESOURCE_SCHEMA.safeParse(raw);
  if (!result.success) throw new Error(result.error.issues[0]?.message ?? "Invalid resource.");
  if (isObject(raw)) validResources.set(raw, result.data);
  // What validation made is valid as it stands.
  validResources.set(result.data, result.data);
  return result.data;
}

/** The validated project with defaults filled in; throws the first failure. */
export function validateProject(input: { workspace: unknown; resources: unknown[] }): Project {
  const manifestResult = MANIFEST_SCHEMA.safeParse(input.workspace);
  if (!manifestResult.success)
    throw new Error(manifestResult.error.issues[0]?.message ?? "Invalid workspace manifest.");
  const workspace = manifestResult.data;
  const resources: Resource[] = [];
  for (const raw of input.resources) resources.push(validResource(raw));

  const prefix = `yorl/${workspace.id}/`;
  checkManifestReferences(workspace, prefix);
  for (const resource of resources) {
    if (resource.kind === "extension") continue;
    if (resource.kind === "integration") {
      checkReferences(resource.credentials, prefix, ownerOf(resource));
      continue;
    }
    checkResourceReferences(resource, prefix);
  }

  if (duplicates(resources.map((r) => r.id))) throw new Error("Duplicate project resource identifiers.");
  if (duplicates(workspace.auth.map((p) => p.id)) || duplicates(workspace.headers.map((h) => h.id))) {
    throw new Error("Duplicate workspace configuration identifiers.");
  }
  if (workspace.auth.some((p) => p.config.type === "inherit")) {
    throw new Error("Workspace authentication cannot inherit from itself.");
  }
  if (!uniqueNames(workspace.variables.map((v) => v.name))) throw new Error("Duplicate workspace variable names.");
  const variableIds = [
    ...workspace.variables.map((v) => v.id),
    ...resources.flatMap((r) => (r.kind === "environment" ? r.variables.map((v) => v.id) : [])),
  ];
  if (duplicates(variableIds)) throw new Error("Duplicate variable identifiers.");
  if (!uniqueNames(resources.flatMap((r) => (r.kind === "environment" ? [r.name] : [])))) {
    throw new Error("Duplicate environment names.");
  }

  const byId = new Map(resources.map((r) => [r.id, r]));
  for (const resource of resources) {
    if (resource.kind === "http" || resource.kind === "graphql") {
      const auth = resource.auth;
      if (auth.type === "inherit" && auth.profileId !== undefined) {
        const profile = workspace.auth.find((p) => p.id === auth.profileId);
        if (!profile || (profile.scope !== "all" && profile.scope !== resource.kind)) {
          throw new Error("A request inherits from a missing or incompatible workspace authentication profile.");
        }
      }
      if (resource.origin && byId.get(resource.origin.schemaId)?.kind !== "api-schema") {
        throw new Error("An imported request refers to a missing API schema.");
      }
    }
    if (resource.kind === "environment") {
      if (!uniqueNames(resource.variables.map((v) => v.name))) throw new Error("Duplicate environment variable names.");
      if (resource.variables.some((v) => v.kind !== "static")) throw new Error("Environment variables must be static.");
      for (const variable of resource.variables) checkVariable(variable, resources);
    }
    const seen = new Set([resource.id]);
    let folderId = resource.folderId;
    while (folderId !== undefined) {
      if (seen.has(folderId)) throw new Error("Folder hierarchy contains a cycle.");
      seen.add(folderId);
      const folder = byId.get(folderId);
      if (folder?.kind !== "folder") throw new Error("A resource refers to a missing folder.");
      folderId = folder.folderId;
    }
  }
  for (const variable of workspace.variables) checkVariable(variable, resources);
  return { workspace, resources };
}
