// The three-way merge of one workspace's project when its folder changed on disk: the base is
// what was last read or written, the local side what the workbench holds now.
import type { Project, Resource } from "@/features/workspaces/schema";
import { writeManifestYaml, writeResourceYaml } from "@/features/workspaces/yaml";

export const MERGE_MESSAGES = Object.freeze({
  settingsConflict: "Concurrent workspace settings edits",
  resourceConflict: "Concurrent resource edits",
});

/** A resource's written form for comparing versions: its YAML plus the document of its sidecar. */
function comparable(resource: Resource | undefined): string | null {
  if (resource === undefined) return null;
  if (resource.kind === "api-schema")
    return `${writeResourceYaml(resource, `schemas/${resource.id}.openapi`)}\n${resource.document}`;
  if (resource.kind === "schema")
    return `${writeResourceYaml(resource, `schemas/${resource.id}.graphql`)}\n${resource.pinnedSdl ?? ""}`;
  return writeResourceYaml(resource);
}

/**
 * Three-way merge of one workspace's project: the disk's side wins wherever the local side still
 * equals the base (what was last read or written); the local side wins wherever the disk's does.
 */
export function mergeProjects(base: Project, local: Project, disk: Project): Project {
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
    if (diskText !== baseText && diskText !== localText) throw new Error(MERGE_MESSAGES.resourceConflict);
    const resource = localById.get(id);
    if (resource) merged.set(id, resource);
    else merged.delete(id);
  }
  return { workspace, resources: [...merged.values()] };
}
