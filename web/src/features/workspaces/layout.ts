// Where each part of a project lives in its folder, and reading a folder back into a project.
import { type Project, type Resource } from "./schema";
import { readManifestYaml, readResourceYaml, sidecarPathOf, writeManifestYaml, writeResourceYaml } from "./yaml";
import { validateProject } from "./validate";

export const MANIFEST_FILE_NAME = "yorl.yaml";
export const FOLDER_FILE_NAME = ".yorl-folder.yaml";
export const MANIFEST_MISSING = "Workspace manifest is missing. Existing local data has not been changed.";
export const MANIFEST_ID_MISMATCH = "Workspace manifest identifier does not match its registered directory.";

function slugOf(name: string, length: number): string {
  let slug = name
    .normalize("NFKD")
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-");
  if (slug.startsWith("-")) slug = slug.slice(1);
  if (slug.endsWith("-")) slug = slug.slice(0, -1);
  return slug.slice(0, length);
}

export function resourceSlug(name: string): string {
  return slugOf(name, 64) || "resource";
}

export function folderDirectoryName(name: string): string {
  const result = name
    .normalize("NFC")
    .trim()
    .replace(/[/\\]+/g, "-")
    .slice(0, 128);
  if (result === "" || result === "." || result === ".." || result.startsWith(".")) return "folder";
  return result;
}

/** A new folder id for a directory that has no folder file; the id is added to `taken`. */
export function implicitFolderId(directory: string, taken: Set<string>): string {
  const base = `folder-${slugOf(directory, 112) || "root"}`;
  let id = base;
  for (let n = 2; taken.has(id); n += 1) id = `${base}-${n}`;
  taken.add(id);
  return id;
}

export function resourceFolderOf(resource: Pick<Resource, "kind">): string {
  switch (resource.kind) {
    case "schema":
    case "api-schema":
      return "schemas";
    case "environment":
      return "environments";
    case "integration":
      return "integrations";
    default:
      return "documents";
  }
}

/** Where resources were read from, so a save keeps their files and sidecars in place. */
export interface ProjectLayout {
  paths: Record<string, string>;
  sidecars: Record<string, string>;
}

export function emptyLayout(): ProjectLayout {
  return { paths: {}, sidecars: {} };
}

const DOCUMENT_KINDS = new Set(["http", "graphql", "extension"]);
const DOCUMENT_ROOTS = ["documents/", "requests/", "graphql/"];

function dirname(path: string): string {
  const index = path.lastIndexOf("/");
  return index < 0 ? "" : path.slice(0, index);
}

function basename(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The folder directory (relative to "documents") of every folder, from its name chain. */
function folderDirectories(resources: Resource[]): Map<string, string> {
  const folders = new Map(resources.filter((r) => r.kind === "folder").map((r) => [r.id, r]));
  const cache = new Map<string, string>();
  const resolve = (id: string, seen: Set<string>): string => {
    const cached = cache.get(id);
    if (cached !== undefined) return cached;
    const folder = folders.get(id)!;
    const own = folderDirectoryName(folder.name);
    const parent = folder.folderId;
    let path = own;
    if (parent !== undefined && folders.has(parent) && !seen.has(parent)) {
      seen.add(parent);
      path = `${resolve(parent, seen)}/${own}`;
    }
    cache.set(id, path);
    return path;
  };
  for (const id of folders.keys()) resolve(id, new Set([id]));
  return cache;
}

function directoryOf(folderId: string | undefined, directories: Map<string, string>): string {
  const folder = folderId === undefined ? undefined : directories.get(folderId);
  return folder === undefined ? "documents" : `documents/${folder}`;
}

/**
 * The files of a project: path to text. `assets` (path to base64 text) are added as they are.
 * Resources keep the files they were read from, except that documents follow their folder.
 */
export function writeProjectFiles(
  project: Project,
  layout: ProjectLayout = emptyLayout(),
  assets: Record<string, string> = {},
): Record<string, string> {
  const files: Record<string, string> = { [MANIFEST_FILE_NAME]: writeManifestYaml(project.workspace) };
  const directories = folderDirectories(project.resources);
  for (const resource of project.resources) {
    const known = layout.paths[resource.id];
    let path: string;
    if (resource.kind === "folder") {
      path = `${directoryOf(resource.id, directories)}/${FOLDER_FILE_NAME}`;
    } else if (DOCUMENT_KINDS.has(resource.kind)) {
      const name =
        known !== undefined && DOCUMENT_ROOTS.some((root) => known.startsWith(root))
          ? basename(known)
          : `${resourceSlug(resource.name)}-${resource.id}.yaml`;
      path = `${directoryOf(resource.folderId, directories)}/${name}`;
    } else {
      path = known ?? `${resourceFolderOf(resource)}/${resourceSlug(resource.name)}-${resource.id}.yaml`;
    }
    let sidecar: string | undefined;
    if (resource.kind === "schema" && resource.pinnedSdl !== undefined) {
      sidecar = layout.sidecars[resource.id] ?? `schemas/${resource.id}.graphql`;
      files[sidecar] = resource.pinnedSdl;
    } else if (resource.kind === "api-schema") {
      sidecar = layout.sidecars[resource.id] ?? `schemas/${resource.id}.openapi`;
      files[sidecar] = resource.document;
    }
    files[path] = writeResourceYaml(resource, sidecar);
  }
  return { ...files, ...assets };
}

export interface ReadProjectResult {
  project: Project;
  layout: ProjectLayout;
  /** Paths of files that were read in an older form and should be written anew. */
  rewritten: string[];
}

/** Reads a project from its files (path to text), binding documents to folders by directory. */
export function readProject(workspaceId: string, files: Record<string, string>): ReadProjectResult {
  const manifestText = files[MANIFEST_FILE_NAME];
  if (manifestText === undefined) throw new Error(MANIFEST_MISSING);
  const manifest = readManifestYaml(manifestText);
  if (manifest.value.id !== workspaceId) throw new Error(MANIFEST_ID_MISMATCH);
  const rewritten: string[] = manifest.developmentRewrite ? [MANIFEST_FILE_NAME] : [];
  const readSidecar = (path: string): string => {
    const text = files[path];
    if (text === undefined) throw new Error(`Missing sidecar ${path}`);
    return text;
  };
  const layout = emptyLayout();
  const resources: Resource[] = [];
  for (const path of Object.keys(files).sort()) {
    if (path === MANIFEST_FILE_NAME || !path.endsWith(".yaml")) continue;
    const text = files[path]!;
    const result = readResourceYaml(text, readSidecar);
    resources.push(result.value);
    layout.paths[result.value.id] = path;
    if (result.developmentRewrite) rewritten.push(path);
    if (result.value.kind === "schema" || result.value.kind === "api-schema") {
      const sidecar = sidecarPathOf(text);
      if (sidecar !== undefined && sidecar in files) layout.sidecars[result.value.id] = sidecar;
    }
  }

  // Folders bound to directories (relative to "documents/"): by their folder file, else by name.
  const bound = new Map<string, string>();
  const folderById = new Map<string, Resource>();
  for (const resource of resources) {
    if (resource.kind !== "folder") continue;
    folderById.set(resource.id, resource);
    const path = layout.paths[resource.id]!;
    if (path.startsWith("documents/") && basename(path) === FOLDER_FILE_NAME) {
      const directory = dirname(path).slice("documents/".length);
      if (directory !== "" && !bound.has(directory)) bound.set(directory, resource.id);
    }
  }
  const byName = folderDirectories(resources);
  for (const [id, directory] of byName) {
    if (![...bound.values()].includes(id) && !bound.has(directory)) bound.set(directory, id);
  }

  const taken = new Set(resources.map((r) => r.id));
  const created: Resource[] = [];
  for (const resource of resources) {
    if (!DOCUMENT_KINDS.has(resource.kind)) continue;
    const path = layout.paths[resource.id]!;
    const root = DOCUMENT_ROOTS.find((prefix) => path.startsWith(prefix));
    if (root === undefined) continue;
    const directory = dirname(path.slice(root.length));
    let parent: string | undefined;
    if (directory !== "") {
      let cumulative = "";
      for (const component of directory.split("/")) {
        cumulative = cumulative === "" ? component : `${cumulative}/${component}`;
        let folderId = bound.get(cumulative);
        if (folderId !== undefined) {
          const folder = (folderById.get(folderId) ?? created.find((f) => f.id === folderId))!;
          folder.name = component;
          if (parent === undefined) delete folder.folderId;
          else folder.folderId = parent;
        } else {
          folderId = implicitFolderId(cumulative, taken);
          const folder: Resource = {
            id: folderId,
            name: component,
            kind: "folder",
            ...(parent ? { folderId: parent } : {}),
          };
          created.push(folder);
          bound.set(cumulative, folderId);
        }
        parent = folderId;
      }
    }
    if (parent === undefined) delete resource.folderId;
    else resource.folderId = parent;
  }

  const project = validateProject({ workspace: manifest.value, resources: [...resources, ...created] });
  return { project, layout, rewritten };
}
