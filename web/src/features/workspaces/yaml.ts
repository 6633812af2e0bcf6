// Reading and writing the project's YAML files. Writing is deterministic (the same object
// always gives the same text), because "did this resource change" is decided on the text.
import type * as YamlLibrary from "yaml";
import { isObject } from "@/lib/guards";
import { MANIFEST_SCHEMA, RESOURCE_SCHEMA, type Manifest, type Resource } from "@/model/schema";
import { INVALID_YAML, PROJECT_FORMAT_VERSION, readStrictYaml } from "./strict-yaml";

// The YAML library is a chunk of its own, loaded the first time a project file is read or
// written: a first start shows its new workspace before anything of it is written, and so
// neither parses nor evaluates the library before its first frame. Every asynchronous step
// that reads or writes project files awaits `loadYaml` before its first synchronous use.
let library: typeof YamlLibrary | undefined;
let loading: Promise<void> | undefined;

export const YAML_NOT_LOADED = "The YAML library is not loaded yet.";
export const YAML_UNAVAILABLE = "The YAML library could not be loaded: no project file was read or written.";

/** Loads the YAML library once; a failed load is tried again by the next caller. */
export function loadYaml(): Promise<void> {
  loading ??= import("yaml").then(
    (module) => {
      library = module;
    },
    () => {
      loading = undefined;
      throw new Error(YAML_UNAVAILABLE);
    },
  );
  return loading;
}

function yaml(): typeof YamlLibrary {
  if (library === undefined) throw new Error(YAML_NOT_LOADED);
  return library;
}

export { INVALID_YAML, PROJECT_FORMAT_VERSION };
export const INVALID_MANIFEST = "Invalid workspace manifest. The original file has not been changed.";
export const INVALID_RESOURCE = "Invalid Yorl resource definition. The original file has not been changed.";
export const API_SCHEMA_SIDECAR_REQUIRED = "An API schema sidecar path is required.";

type Plain = Record<string, unknown>;

function prune(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(prune);
  if (!isObject(value)) return value;
  const keepConfig = value.kind === "integration" || value.kind === "extension";
  const result: Plain = {};
  for (const [key, item] of Object.entries(value)) {
    if (item === undefined) continue;
    if (Array.isArray(item) && item.length === 0) continue;
    if (key === "enabled" && item === true) continue;
    if (key === "sensitive" && item === false) continue;
    if (key === "body" && isObject(item) && item.type === "none") continue;
    result[key] = keepConfig && key === "config" ? item : prune(item);
  }
  return result;
}

/** One YAML document: pruned, block style, literal multi-line texts, no folding, no aliases. */
export function stringifyProjectYaml(value: Plain): string {
  return yaml().stringify(prune(value), {
    indent: 2,
    indentSeq: true,
    lineWidth: 0,
    minContentWidth: 0,
    blockQuote: "literal",
    aliasDuplicateObjects: false,
    sortMapEntries: false,
  });
}

/** The strict read of a project file, with the library loaded; throws INVALID_YAML. */
export function parseProjectYaml(text: string): Plain {
  // Outside the reader: a library not yet loaded is no fault of the text.
  return readStrictYaml(yaml(), text);
}

export interface ReadResult<T> {
  value: T;
  developmentRewrite: boolean;
}

// Variables written before variable kinds existed, rewritten into the current shape.
function rewriteVariable(value: unknown): { value: unknown; rewritten: boolean } {
  if (!isObject(value) || ["static", "dynamic-request", "external-secret"].includes(value.kind as string)) {
    return { value, rewritten: false };
  }
  const kept: Plain = {};
  for (const key of ["id", "name", "enabled"]) if (key in value) kept[key] = value[key];
  const source = value.source;
  if (isObject(source)) {
    switch (source.type) {
      case "value":
        return {
          value: { ...kept, kind: "static", value: typeof source.value === "string" ? source.value : "" },
          rewritten: true,
        };
      case "local-secret":
        return { value: { ...kept, sensitive: true, kind: "static", secretRef: source.ref }, rewritten: true };
      case "dynamic-request": {
        const execution = source.execution;
        let refresh = "every-time";
        let cacheTtlSeconds: number | undefined;
        if (execution === "once") refresh = "session";
        else if (execution === "cache") {
          refresh = "cache";
          cacheTtlSeconds = 300;
        }
        return {
          value: {
            ...kept,
            sensitive: source.sensitive === true,
            kind: "dynamic-request",
            documentId: typeof source.documentId === "string" ? source.documentId : "",
            expression: typeof source.expression === "string" ? source.expression : "$",
            language: source.language ?? "jsonpath",
            refresh,
            ...(cacheTtlSeconds ? { cacheTtlSeconds } : {}),
            environment: source.environment ?? { type: "current" },
          },
          rewritten: true,
        };
      }
      case "external-secret":
        return {
          value: {
            ...kept,
            sensitive: true,
            kind: "external-secret",
            provider: typeof source.provider === "string" ? source.provider : "",
            key: typeof source.key === "string" ? source.key : "",
          },
          rewritten: true,
        };
      default:
        return { value, rewritten: false };
    }
  }
  if (source === undefined && isObject(value.value)) {
    const inner = value.value;
    if (inner.kind === "secret") {
      return { value: { ...kept, sensitive: true, kind: "static", secretRef: inner.ref }, rewritten: true };
    }
    if (inner.kind === "plain") {
      return {
        value: { ...kept, kind: "static", value: typeof inner.value === "string" ? inner.value : "" },
        rewritten: true,
      };
    }
  }
  return { value, rewritten: false };
}

function rewriteVariables(list: unknown): { value: unknown; rewritten: boolean } {
  if (!Array.isArray(list)) return { value: list, rewritten: false };
  let rewritten = false;
  const value = list.map((item) => {
    const result = rewriteVariable(item);
    rewritten ||= result.rewritten;
    return result.value;
  });
  return { value, rewritten };
}

export function writeManifestYaml(manifest: Manifest): string {
  const parsed = MANIFEST_SCHEMA.parse(manifest);
  const { headers, auth, ...workspace } = parsed;
  const document: Plain = { yorl: PROJECT_FORMAT_VERSION, workspace };
  if (headers.length > 0 || auth.length > 0) document.defaults = { headers, auth };
  return stringifyProjectYaml(document);
}

export function readManifestYaml(text: string): ReadResult<Manifest> {
  const document = parseProjectYaml(text);
  if (Object.keys(document).some((key) => !["yorl", "workspace", "defaults"].includes(key))) {
    throw new Error(INVALID_MANIFEST);
  }
  const workspace = document.workspace;
  const defaults = document.defaults ?? {};
  if (!isObject(workspace) || !isObject(defaults)) throw new Error(INVALID_MANIFEST);
  const merged: Plain = { ...workspace, ...defaults };
  let developmentRewrite = false;
  const variables = rewriteVariables(merged.variables);
  if (variables.rewritten) {
    merged.variables = variables.value;
    developmentRewrite = true;
  }
  if (Array.isArray(merged.auth)) {
    merged.auth = (merged.auth as unknown[]).map((profile) => {
      if (isObject(profile) && isObject(profile.config) && "response" in profile.config) {
        const { response: _dropped, ...config } = profile.config;
        developmentRewrite = true;
        return { ...profile, config };
      }
      return profile;
    });
  }
  const parsed = MANIFEST_SCHEMA.safeParse(merged);
  if (!parsed.success) throw new Error(INVALID_MANIFEST);
  return { value: parsed.data, developmentRewrite };
}

/**
 * What each resource value writes, by its sidecar's path. Resources are immutable values: a save
 * hands on the resource of an unchanged document as the same object, and the same object is
 * written for its session record and for its file, so each is written once.
 */
const writtenResources = new WeakMap<object, Map<string | undefined, string>>();

export function writeResourceYaml(resource: Resource, sidecarPath?: string): string {
  let texts = writtenResources.get(resource);
  if (!texts) writtenResources.set(resource, (texts = new Map<string | undefined, string>()));
  let text = texts.get(sidecarPath);
  if (text === undefined) texts.set(sidecarPath, (text = writeResourceYamlOnce(resource, sidecarPath)));
  return text;
}

function writeResourceYamlOnce(resource: Resource, sidecarPath: string | undefined): string {
  const parsed = RESOURCE_SCHEMA.parse(resource);
  if (parsed.kind === "schema") {
    const { pin, pinnedSdl, ...rest } = parsed;
    const document: Plain = { yorl: PROJECT_FORMAT_VERSION, ...rest };
    if (pin === false) document.pin = false;
    if (pinnedSdl !== undefined && sidecarPath !== undefined) document.pinned = sidecarPath;
    return stringifyProjectYaml(document);
  }
  if (parsed.kind === "api-schema") {
    if (sidecarPath === undefined) throw new Error(API_SCHEMA_SIDECAR_REQUIRED);
    const { document: _kept, ...rest } = parsed;
    return stringifyProjectYaml({ yorl: PROJECT_FORMAT_VERSION, ...rest, schema: sidecarPath });
  }
  return stringifyProjectYaml({ yorl: PROJECT_FORMAT_VERSION, ...parsed });
}

const PINNED_PATH = /^schemas\/[A-Za-z0-9_/-]+\.graphql$/;
const API_SCHEMA_PATH = /^schemas\/[A-Za-z0-9_/-]+\.openapi$/;

function rewriteIntegration(value: Plain): boolean {
  const endpoint = value.endpoint;
  if (endpoint !== undefined && typeof endpoint !== "string") return false;
  if (!("endpoint" in value) && "configVersion" in value && "config" in value) return false;
  delete value.endpoint;
  if (!("enabled" in value)) value.enabled = true;
  if (!("configVersion" in value)) value.configVersion = 1;
  const old = value.config;
  if (typeof endpoint === "string" && isObject(old) && !("endpoint" in old)) {
    value.config = { endpoint, ...old };
  } else if (typeof endpoint === "string" && old === undefined) {
    value.config = { endpoint };
  } else {
    value.config = old ?? {};
  }
  return true;
}

/**
 * A resource file read strictly. `read` holds values already read from texts (by the workers of
 * a large load): a value there is taken, once, instead of reading its text again.
 */
export function readResourceYaml(
  text: string,
  readSidecar: (path: string) => string,
  read?: Map<string, Plain>,
): ReadResult<Resource> {
  const taken = read?.get(text);
  if (taken !== undefined) read!.delete(text);
  const { yorl: _version, pinned, schema, ...value } = taken ?? parseProjectYaml(text);
  let developmentRewrite = false;
  try {
    if (value.kind === "environment") {
      const variables = rewriteVariables(value.variables);
      if (variables.rewritten) {
        value.variables = variables.value;
        developmentRewrite = true;
      }
    }
    if (value.kind === "integration" && rewriteIntegration(value)) developmentRewrite = true;
    if (pinned !== undefined) {
      if (value.kind !== "schema" || typeof pinned !== "string" || !PINNED_PATH.test(pinned)) {
        throw new Error(INVALID_RESOURCE);
      }
      value.pinnedSdl = readSidecar(pinned);
    }
    if (schema !== undefined) {
      if (value.kind !== "api-schema" || typeof schema !== "string" || !API_SCHEMA_PATH.test(schema)) {
        throw new Error(INVALID_RESOURCE);
      }
      value.document = readSidecar(schema);
    }
  } catch {
    throw new Error(INVALID_RESOURCE);
  }
  const parsed = RESOURCE_SCHEMA.safeParse(value);
  if (!parsed.success) throw new Error(invalidField(parsed.error.issues[0]));
  return { value: parsed.data, developmentRewrite };
}

type Issue = {
  code: string;
  path: PropertyKey[];
  message: string;
  expected?: unknown;
  values?: unknown[];
  keys?: string[];
  origin?: unknown;
  minimum?: unknown;
};

const KINDS: Record<string, string> = {
  object: "a mapping of keys to values",
  array: "a list",
  string: "a text",
  number: "a number",
  boolean: "true or false",
};

/** What a field should be, in the words of the check it failed. */
function shouldBe(issue: Issue): string {
  switch (issue.code) {
    case "invalid_type":
      return issue.expected === "undefined" || issue.expected === "never"
        ? "should not be there"
        : `should be ${KINDS[String(issue.expected)] ?? String(issue.expected)}`;
    case "too_small":
      return issue.origin === "string" && issue.minimum === 1
        ? "should not be empty"
        : `is too small (${issue.message})`;
    case "invalid_value":
      return `should be one of ${(issue.values ?? []).map((v) => `“${String(v)}”`).join(", ")}`;
    case "unrecognized_keys":
      return `has keys Yorl does not know: ${(issue.keys ?? []).map((k) => `“${k.slice(0, 64)}”`).join(", ")}`;
    default:
      return `is not valid (${issue.message})`;
  }
}

/**
 * The sentence of a resource that does not pass its checks: the first field that fails, what it
 * should be, and what to do.
 */
function invalidField(issue: Issue | undefined): string {
  const stem = INVALID_RESOURCE.replace(/\.( The original file has not been changed\.)$/, "");
  if (!issue) return INVALID_RESOURCE;
  const field = issue.path.map(String).join(".").slice(0, 64);
  const what = field === "" ? `the resource ${shouldBe(issue)}` : `the field “${field}” ${shouldBe(issue)}`;
  return `${stem}: ${what}. The original file has not been changed. Fix that field, or move the file out of the project folder, then Reload.`;
}

/** The sidecar path a resource file names, if any. */
export function sidecarPathOf(text: string): string | undefined {
  const value = parseProjectYaml(text);
  if (typeof value.pinned === "string") return value.pinned;
  if (typeof value.schema === "string") return value.schema;
  return undefined;
}
