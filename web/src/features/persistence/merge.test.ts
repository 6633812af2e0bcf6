import { beforeAll, describe, expect, it } from "vitest";
import { fixtureProject } from "@/features/workspaces/__fixtures__/project";
import type { Project, Resource } from "@/model/schema";
import { MERGE_MESSAGES, mergeProjects } from "./merge";
import { loadYaml } from "@/features/workspaces";

type Edit = (project: Project) => Project;

const renamed =
  (id: string, name: string): Edit =>
  (project) => ({ ...project, resources: project.resources.map((r) => (r.id === id ? { ...r, name } : r)) });
const removed =
  (id: string): Edit =>
  (project) => ({ ...project, resources: project.resources.filter((r) => r.id !== id) });
const added =
  (resource: Resource): Edit =>
  (project) => ({ ...project, resources: [...project.resources, resource] });
const described =
  (description: string): Edit =>
  (project) => ({ ...project, workspace: { ...project.workspace, description } });
const same: Edit = (project) => project;
const pinnedSdl =
  (id: string, sdl: string): Edit =>
  (project) => ({
    ...project,
    resources: project.resources.map((r) => (r.id === id && r.kind === "schema" ? { ...r, pinnedSdl: sdl } : r)),
  });

const nameOf = (project: Project, id: string) => project.resources.find((r) => r.id === id)?.name;
const folder = (id: string, name: string): Resource => ({ id, name, kind: "folder" });

beforeAll(() => loadYaml());

describe("mergeProjects", () => {
  const cases: Array<{
    name: string;
    local: Edit;
    disk: Edit;
    check?: (merged: Project) => void;
    error?: string;
  }> = [
    {
      name: "the disk's edit wins where the local side is unchanged",
      local: same,
      disk: renamed("req-login", "Disk login"),
      check: (m) => expect(nameOf(m, "req-login")).toBe("Disk login"),
    },
    {
      name: "the local edit wins where the disk is unchanged",
      local: renamed("req-login", "Local login"),
      disk: same,
      check: (m) => expect(nameOf(m, "req-login")).toBe("Local login"),
    },
    {
      name: "edits of different resources are both kept",
      local: renamed("req-login", "Local login"),
      disk: renamed("gql-1", "Disk query"),
      check: (m) => {
        expect(nameOf(m, "req-login")).toBe("Local login");
        expect(nameOf(m, "gql-1")).toBe("Disk query");
      },
    },
    {
      name: "the same edit on both sides is no conflict",
      local: renamed("req-login", "Both"),
      disk: renamed("req-login", "Both"),
      check: (m) => expect(nameOf(m, "req-login")).toBe("Both"),
    },
    {
      name: "different edits of one resource conflict",
      local: renamed("req-login", "Local"),
      disk: renamed("req-login", "Disk"),
      error: MERGE_MESSAGES.resourceConflict,
    },
    {
      name: "a local deletion of a resource the disk left alone removes it",
      local: removed("gql-1"),
      disk: renamed("req-login", "Disk"),
      check: (m) => {
        expect(nameOf(m, "gql-1")).toBeUndefined();
        expect(nameOf(m, "req-login")).toBe("Disk");
      },
    },
    {
      name: "a local deletion of a resource the disk edited conflicts",
      local: removed("gql-1"),
      disk: renamed("gql-1", "Disk"),
      error: MERGE_MESSAGES.resourceConflict,
    },
    {
      name: "resources added on both sides are all kept",
      local: added(folder("f-local", "Local")),
      disk: added(folder("f-disk", "Disk")),
      check: (m) => expect([nameOf(m, "f-local"), nameOf(m, "f-disk")]).toEqual(["Local", "Disk"]),
    },
    {
      name: "a pinned SDL edited on both sides conflicts even when the YAML is equal",
      local: pinnedSdl("sch-1", "type Query { a: Int }"),
      disk: pinnedSdl("sch-1", "type Query { b: Int }"),
      error: MERGE_MESSAGES.resourceConflict,
    },
    {
      name: "the local settings win over unchanged disk settings",
      local: described("Local description"),
      disk: renamed("req-login", "Disk"),
      check: (m) => expect(m.workspace.description).toBe("Local description"),
    },
    {
      name: "settings edited differently on both sides conflict",
      local: described("Local"),
      disk: described("Disk"),
      error: MERGE_MESSAGES.settingsConflict,
    },
  ];

  it.each(cases)("$name", ({ local, disk, check, error }) => {
    const base = fixtureProject();
    const run = () => mergeProjects(base, local(fixtureProject()), disk(fixtureProject()));
    if (error) expect(run).toThrow(error);
    else check!(run());
  });
});
