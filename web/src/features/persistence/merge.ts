// The three-way merge of one workspace's project when its folder changed on disk: the base is
// what was last read or written, the local side what the workbench holds now.
import type { Project, Resource } from "@/model/schema";
import { writeManifestYaml, writeResourceYaml } from "@/features/workspaces";

export const MERGE_MESSAGES = Object.freeze({
  settingsConflict: "Concurrent workspace settings edits",
  resourceConflict: "Concurrent resource edits",
});

/** A resource's written form for comparing versions: its YAML plus the document of its sidecar. */
function comparable(resource: Resource | undefined): string | null {
  if (resource === undefined) return null;
  // A resource is not changed once made, and a merge compares the same ones again and again.
  let text = comparables.get(resource);
  if (text === undefined) comparables.set(resource, (text = writtenForm(resource)));
  return text;
}
const comparables = new WeakMap<Resource, string>();

function writtenForm(resource: Resource): string {
  if (resource.kind === "api-schema")
    return `${writeResourceYaml(resource, `schemas/${resource.id}.openapi`)}\n${resource.document}`;
  if (resource.kind === "schema")
    return `${writeResourceYaml(resource, `schemas/${resource.id}.graphql`)}\n${resource.pinnedSdl ?? ""}`;
  return writeResourceYaml(resource);
}

/**
 * Three-way merge of one workspace's project: the disk's side wins wherever the local side still
 * equals the base (what was last read or written); the local side wins wherever the disk's does.
 * A resource both sides changed is refused, unless `conflicts` is given: then the disk's version
 * is taken, as the document's saved one, and its id noted there, so that the workbench keeps its
 * own version as that document's unsaved edits. A resource the disk deleted while the local side
 * changed it is refused either way: there is no file to keep the edits against.
 */
export function mergeProjects(base: Project, local: Project, disk: Project, conflicts?: Set<string>): Project {
  const baseManifest = writeManifestYaml(base.workspace);
  const localManifest = writeManifestYaml(local.workspace);
  const diskManifest = writeManifestYaml(disk.workspace);
  let workspace = disk.workspace;
  if (localManifest !== baseManifest) {
    if (diskManifest !== baseManifest && diskManifest !== localManifest)
      throw new Error(MERGE_MESSAGES.settingsConflict);
    workspace = local.workspace;
  }
  const baseById = new Map(base.resources.map((r) => [r.id, r]));
  const localById = new Map(local.resources.map((r) => [r.id, r]));
  const merged = new Map(disk.resources.map((r) => [r.id, r]));
  for (const id of new Set([...baseById.keys(), ...localById.keys()])) {
    const baseText = comparable(baseById.get(id));
    const localText = comparable(localById.get(id));
    if (localText === baseText) continue;
    const diskText = comparable(merged.get(id));
    if (diskText !== baseText && diskText !== localText) {
      if (!conflicts || diskText === null || localText === null) throw new Error(MERGE_MESSAGES.resourceConflict);
      conflicts.add(id);
      continue;
    }
    const resource = localById.get(id);
    if (resource) merged.set(id, resource);
    else merged.delete(id);
  }
  return { workspace, resources: [...merged.values()] };
}

/**
 * What a reconciliation changed against the local side it merged: for every resource (and the
 * settings) whose merged form differs, the text the local side had and the merged version.
 */
export interface Rebase {
  manifest: { before: string; merged: Project["workspace"]; mergedText: string } | null;
  resources: Map<string, { before: string | null; merged: Resource | undefined; mergedText: string | null }>;
}

export function rebaseOf(local: Project, merged: Project): Rebase {
  const localManifest = writeManifestYaml(local.workspace);
  const mergedManifest = writeManifestYaml(merged.workspace);
  const rebase: Rebase = {
    manifest:
      localManifest === mergedManifest
        ? null
        : { before: localManifest, merged: merged.workspace, mergedText: mergedManifest },
    resources: new Map(),
  };
  const localById = new Map(local.resources.map((r) => [r.id, r]));
  const mergedById = new Map(merged.resources.map((r) => [r.id, r]));
  for (const id of new Set([...localById.keys(), ...mergedById.keys()])) {
    const before = comparable(localById.get(id));
    const mergedText = comparable(mergedById.get(id));
    if (before !== mergedText) rebase.resources.set(id, { before, merged: mergedById.get(id), mergedText });
  }
  return rebase;
}

/**
 * Rebases a save on a reconciliation it did not see: wherever the save still holds what the local
 * side had before the merge, it takes the merged version, so that it does not write the old text
 * back over the outside edit. A save that holds the merged version (or a newer edit of its own)
 * settles that entry. Answers the project to write and whether any entry is still open.
 */
export function rebaseSave(rebase: Rebase, save: Project): { project: Project; open: boolean } {
  let workspace = save.workspace;
  if (rebase.manifest) {
    const text = writeManifestYaml(save.workspace);
    if (text === rebase.manifest.before) workspace = rebase.manifest.merged;
    else rebase.manifest = null;
  }
  const byId = new Map(save.resources.map((r) => [r.id, r]));
  const order = save.resources.map((r) => r.id);
  for (const [id, entry] of rebase.resources) {
    if (comparable(byId.get(id)) !== entry.before) {
      rebase.resources.delete(id);
      continue;
    }
    if (entry.merged) {
      if (!byId.has(id)) order.push(id);
      byId.set(id, entry.merged);
    } else byId.delete(id);
  }
  const resources = order.flatMap((id) => {
    const resource = byId.get(id);
    return resource ? [resource] : [];
  });
  return { project: { workspace, resources }, open: rebase.manifest !== null || rebase.resources.size > 0 };
}
