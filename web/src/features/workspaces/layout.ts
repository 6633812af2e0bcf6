// Where each part of a project lives in its folder, and reading a folder back into a project.
import { type Project, type Resource } from "@/model/schema";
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

/** File systems limit a name to 255 bytes, not characters. */
const NAME_BYTES = 255;
const encoder = new TextEncoder();
const byteLength = (text: string) => encoder.encode(text).length;

/** The longest start of `text` within `max` UTF-8 bytes, never splitting a character. */
function cutToBytes(text: string, max: number): string {
  let bytes = 0;
  let end = 0;
  for (const character of text) {
    bytes += byteLength(character);
    if (bytes > max) break;
    end += character.length;
  }
  return text.slice(0, end);
}

export function folderDirectoryName(name: string): string {
  const characters = [
    ...name
      .normalize("NFC")
      .trim()
      .replace(/[/\\]+/g, "-"),
  ];
  const result = cutToBytes(characters.slice(0, 128).join(""), NAME_BYTES);
  if (result === "" || result === "." || result === ".." || result.startsWith(".")) return "folder";
  return result;
}

/** The directory of a folder whose name's directory another folder of the same parent holds. */
export function distinctFolderDirectoryName(name: string, id: string): string {
  const suffix = `-${id}`;
  return `${cutToBytes(folderDirectoryName(name), NAME_BYTES - byteLength(suffix))}${suffix}`;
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

/**
 * The folder directory (relative to "documents") of every folder, from its name chain. Two
 * folders of one parent whose names give one directory would share it: the later one takes a
 * directory that ends in its id.
 */
function folderDirectories(resources: Resource[], layout: ProjectLayout = emptyLayout()): Map<string, string> {
  const folders = new Map(resources.filter((r) => r.kind === "folder").map((r) => [r.id, r]));
  const owns = new Map<string, string>();
  const claimed = new Map<string, Set<string>>();
  // A folder whose file already lies in the directory of its name keeps it.
  const settled = (folder: Resource) =>
    layout.paths[folder.id]?.endsWith(`/${folderDirectoryName(folder.name)}/${FOLDER_FILE_NAME}`) === true;
  const ordered = [...folders.values()];
  for (const folder of [...ordered.filter(settled), ...ordered.filter((f) => !settled(f))]) {
    const parent = folder.folderId !== undefined && folders.has(folder.folderId) ? folder.folderId : "";
    const siblings = claimed.get(parent) ?? new Set<string>();
    claimed.set(parent, siblings);
    let own = folderDirectoryName(folder.name);
    if (siblings.has(own)) own = distinctFolderDirectoryName(folder.name, folder.id);
    siblings.add(own);
    owns.set(folder.id, own);
  }
  const cache = new Map<string, string>();
  const resolve = (id: string, seen: Set<string>): string => {
    const cached = cache.get(id);
    if (cached !== undefined) return cached;
    const folder = folders.get(id)!;
    const own = owns.get(id)!;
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

/** What one path of a project holds: a text, or the resource written there with its sidecar's path. */
type ProjectFile = { text: string } | { resource: Resource; sidecar: string | undefined };

const NO_CHANGES: ReadonlyMap<string, ProjectFile> = new Map();
/** How many changed paths a `ProjectFiles` keeps beside its map before it folds them in. */
const CHANGES_KEPT_APART = 256;

/**
 * The files a project writes, by path, each resource's text written only when it is asked for. A
 * save compares what the project writes with what the last one wrote: a path where both hold the
 * same resource object writes the same text, and neither is written to tell.
 */
export class ProjectFiles {
  /**
   * `changed` holds what `withResource` put in place of `files`' entries: an outside edit of one
   * file then costs what that file holds rather than a copy of every path of the project.
   */
  constructor(
    private readonly files: ReadonlyMap<string, ProjectFile>,
    private readonly changed: ReadonlyMap<string, ProjectFile> = NO_CHANGES,
  ) {}

  private entry(path: string): ProjectFile | undefined {
    return this.changed.get(path) ?? this.files.get(path);
  }

  *paths(): IterableIterator<string> {
    yield* this.files.keys();
    for (const path of this.changed.keys()) if (!this.files.has(path)) yield path;
  }

  has(path: string): boolean {
    return this.changed.has(path) || this.files.has(path);
  }

  text(path: string): string | undefined {
    const file = this.entry(path);
    if (file === undefined) return undefined;
    return "text" in file ? file.text : writeResourceYaml(file.resource, file.sidecar);
  }

  /** The resource written at `path`, when one is. */
  resourceAt(path: string): Resource | undefined {
    const file = this.entry(path);
    return file !== undefined && "resource" in file ? file.resource : undefined;
  }

  /** Whether `other` writes the same text at `path`. */
  same(other: ProjectFiles, path: string): boolean {
    const mine = this.entry(path);
    const theirs = other.entry(path);
    if (mine === undefined || theirs === undefined) return false;
    if (
      "resource" in mine &&
      "resource" in theirs &&
      mine.resource === theirs.resource &&
      mine.sidecar === theirs.sidecar
    )
      return true;
    return this.text(path) === other.text(path);
  }

  /** These files, with what `other` holds at each of `paths` that it holds in their place. */
  taking(other: ProjectFiles, paths: Iterable<string>): ProjectFiles {
    const files = this.flattened();
    for (const path of paths) {
      const file = other.entry(path);
      if (file !== undefined) files.set(path, file);
    }
    return new ProjectFiles(files);
  }

  /** These files with `resource` written at `path` in place of what was there, its sidecar kept. */
  withResource(path: string, resource: Resource): ProjectFiles {
    const before = this.entry(path);
    const file = { resource, sidecar: before !== undefined && "sidecar" in before ? before.sidecar : undefined };
    // Folded into one map now and then, so that many edits do not leave a long list to look through.
    if (this.changed.size >= CHANGES_KEPT_APART) return new ProjectFiles(this.flattened().set(path, file));
    return new ProjectFiles(this.files, new Map(this.changed).set(path, file));
  }

  /** These files without the one at `path`. */
  without(path: string): ProjectFiles {
    if (!this.has(path)) return this;
    const files = this.flattened();
    files.delete(path);
    return new ProjectFiles(files);
  }

  private flattened(): Map<string, ProjectFile> {
    const files = new Map(this.files);
    for (const [path, file] of this.changed) files.set(path, file);
    return files;
  }

  /** Every file's text, by path. */
  texts(): Record<string, string> {
    const texts: Record<string, string> = {};
    for (const path of this.paths()) texts[path] = this.text(path)!;
    return texts;
  }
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
  return projectFiles(project, layout, assets).texts();
}

/** The files of a project as `writeProjectFiles` gives them, each resource written when asked for. */
export function projectFiles(
  project: Project,
  layout: ProjectLayout = emptyLayout(),
  assets: Record<string, string> = {},
): ProjectFiles {
  const files = new Map<string, ProjectFile>([[MANIFEST_FILE_NAME, { text: writeManifestYaml(project.workspace) }]]);
  const directories = folderDirectories(project.resources, layout);
  const fresh = (resource: Resource) => `${resourceSlug(resource.name)}-${resource.id}.yaml`;
  const wanted = new Map<string, string>();
  for (const resource of project.resources) {
    const known = layout.paths[resource.id];
    if (resource.kind === "folder") {
      wanted.set(resource.id, `${directoryOf(resource.id, directories)}/${FOLDER_FILE_NAME}`);
    } else if (DOCUMENT_KINDS.has(resource.kind)) {
      const name =
        known !== undefined && DOCUMENT_ROOTS.some((root) => known.startsWith(root))
          ? basename(known)
          : fresh(resource);
      wanted.set(resource.id, `${directoryOf(resource.folderId, directories)}/${name}`);
    } else {
      wanted.set(resource.id, known ?? `${resourceFolderOf(resource)}/${fresh(resource)}`);
    }
  }
  // One path, one resource: files that stay where they are keep their paths; a document moving
  // onto a path another one holds is named by its id instead.
  const taken = new Set<string>();
  const paths = new Map<string, string>();
  const stays = (resource: Resource) => wanted.get(resource.id) === layout.paths[resource.id];
  for (const resource of [...project.resources.filter(stays), ...project.resources.filter((r) => !stays(r))]) {
    let path = wanted.get(resource.id)!;
    if (taken.has(path) && DOCUMENT_KINDS.has(resource.kind)) {
      const base = `${dirname(path)}/${fresh(resource).slice(0, -".yaml".length)}`;
      path = `${base}.yaml`;
      for (let n = 2; taken.has(path); n += 1) path = `${base}-${n}.yaml`;
    }
    taken.add(path);
    paths.set(resource.id, path);
  }
  for (const resource of project.resources) {
    const path = paths.get(resource.id)!;
    let sidecar: string | undefined;
    if (resource.kind === "schema" && resource.pinnedSdl !== undefined) {
      sidecar = layout.sidecars[resource.id] ?? `schemas/${resource.id}.graphql`;
      files.set(sidecar, { text: resource.pinnedSdl });
    } else if (resource.kind === "api-schema") {
      sidecar = layout.sidecars[resource.id] ?? `schemas/${resource.id}.openapi`;
      files.set(sidecar, { text: resource.document });
    }
    files.set(path, { resource, sidecar });
  }
  for (const [path, text] of Object.entries(assets)) files.set(path, { text });
  return new ProjectFiles(files);
}

export interface ReadProjectResult {
  project: Project;
  layout: ProjectLayout;
  /** Paths of files that were read in an older form and should be written anew. */
  rewritten: string[];
}

/** A project file that cannot be read: the sentence that says why, and the file it is about. */
/** Paths and ids come from the user's files: a long one is cut, not shown whole. */
function cut(text: string): string {
  const characters = [...text];
  return characters.length <= 64 ? text : `${characters.slice(0, 64).join("")}…`;
}

/** The sentence of two files that give one id: the load fails, naming both and what to do. */
export function duplicateResource(first: string, second: string, id: string): string {
  return `Duplicate project resource identifiers: “${cut(first)}” and “${cut(second)}” both have the id “${cut(id)}”. Give one of them another id, or move it out of the project folder, then Reload.`;
}

export class ProjectFileError extends Error {
  constructor(
    message: string,
    readonly path: string,
    /** Every file that could not be read, with its own sentence, where there were several. */
    readonly files: readonly { path: string; message: string }[] = [{ path, message }],
  ) {
    super(message);
  }
}

/** At most this many unreadable files are named in one sentence; the rest are counted. */
const NAMED_UNREADABLE = 10;

/** The failure of a read that met several unreadable files: each is named with its sentence. */
function unreadableFiles(files: readonly { path: string; message: string }[]): ProjectFileError {
  if (files.length === 1) return new ProjectFileError(files[0]!.message, files[0]!.path);
  const named = files.slice(0, NAMED_UNREADABLE).map(({ path, message }) => `“${cut(path)}”: ${message}`);
  const more = files.length > NAMED_UNREADABLE ? ` And ${files.length - NAMED_UNREADABLE} more.` : "";
  return new ProjectFileError(
    `${files.length} project files cannot be read. ${named.join(" ")}${more}`,
    files[0]!.path,
    files,
  );
}

/** What `read` answers of the file at `path`; its failure names the file. */
function readFile<T>(path: string, read: () => T): T {
  try {
    return read();
  } catch (error) {
    if (error instanceof Error) throw new ProjectFileError(error.message, path);
    throw error;
  }
}

/**
 * Reads a project from its files (path to text), binding documents to folders by directory.
 * `read` holds values its files' texts were already read to, taken instead of reading them again.
 */
export function readProject(
  workspaceId: string,
  files: Record<string, string>,
  read?: Map<string, Record<string, unknown>>,
): ReadProjectResult {
  const manifestText = files[MANIFEST_FILE_NAME];
  if (manifestText === undefined) throw new Error(MANIFEST_MISSING);
  const manifest = readFile(MANIFEST_FILE_NAME, () => readManifestYaml(manifestText));
  if (manifest.value.id !== workspaceId) throw new ProjectFileError(MANIFEST_ID_MISMATCH, MANIFEST_FILE_NAME);
  const rewritten: string[] = manifest.developmentRewrite ? [MANIFEST_FILE_NAME] : [];
  const readSidecar = (path: string): string => {
    const text = files[path];
    if (text === undefined) throw new Error(`Missing sidecar ${path}`);
    return text;
  };
  const layout = emptyLayout();
  const resources: Resource[] = [];
  // Every file that cannot be read is named, not only the first.
  const unreadable: { path: string; message: string }[] = [];
  for (const path of Object.keys(files).sort()) {
    if (path === MANIFEST_FILE_NAME || !path.endsWith(".yaml")) continue;
    const text = files[path]!;
    let result: ReturnType<typeof readResourceYaml>;
    try {
      result = readFile(path, () => readResourceYaml(text, readSidecar, read));
    } catch (error) {
      if (!(error instanceof ProjectFileError)) throw error;
      unreadable.push({ path, message: error.message });
      continue;
    }
    const first = layout.paths[result.value.id];
    if (first !== undefined) throw new ProjectFileError(duplicateResource(first, path, result.value.id), path);
    resources.push(result.value);
    layout.paths[result.value.id] = path;
    if (result.developmentRewrite) rewritten.push(path);
    if (result.value.kind === "schema" || result.value.kind === "api-schema") {
      const sidecar = sidecarPathOf(text);
      if (sidecar !== undefined && sidecar in files) layout.sidecars[result.value.id] = sidecar;
    }
  }
  if (unreadable.length > 0) throw unreadableFiles(unreadable);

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
  const byName = folderDirectories(resources, layout);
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
          // A directory named apart from a sibling's by the folder's id keeps the folder's name.
          if (component !== distinctFolderDirectoryName(folder.name, folder.id)) folder.name = component;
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
