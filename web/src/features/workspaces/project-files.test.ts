import { beforeAll, describe, expect, it } from "vitest";
import { SecureValueCache } from "@/features/secure-store/secure-store";
import type { SecureStore } from "@/services";
import { createWorkspace } from "@/model/workspace-records";
import type { Resource } from "@/model/schema";
import { ProjectFileError, projectFiles, readProject, writeProjectFiles } from "./layout";
import { loadYaml } from "./yaml";
import { splitWorkspace } from "./split";
import { savedRequestDocument } from "./__fixtures__/workspace";

const noSecrets: SecureStore = {
  get: async () => null,
  set: async () => {},
  delete: async () => {},
  exists: async () => false,
};

async function projectOf(count: number): Promise<ReturnType<typeof readProject>> {
  const workspace = createWorkspace("Team", "ws-files");
  workspace.documents = Array.from({ length: count }, (_, n) =>
    savedRequestDocument(`req-${n}`, `Request ${n}`, (r) => {
      r.url = `https://api.test/${n}`;
    }),
  );
  const split = await splitWorkspace(workspace, new SecureValueCache(noSecrets));
  return readProject(workspace.id, writeProjectFiles(split.project, undefined, split.assets));
}

const renamed = (resource: Resource, round: number): Resource => ({ ...resource, name: `${resource.name} ${round}` });

describe("the files a project writes, one resource replaced at a time", () => {
  beforeAll(loadYaml);

  // Enough edits to pass the point where the replaced ones are folded into the whole map, with
  // some paths replaced twice.
  it.each([1, 40, 300, 700])("after %i replacements writes what the edited project writes", async (edits) => {
    const { project, layout } = await projectOf(500);
    const requests = project.resources.filter((r) => r.kind === "http");
    const first = projectFiles(project, layout);
    const path = (resource: Resource) =>
      [...first.paths()].find((p) => first.resourceAt(p)?.id === resource.id && p.endsWith(".yaml"))!;
    const paths = new Map(requests.map((r) => [r.id, path(r)]));

    let files = first;
    const edited = new Map<string, Resource>();
    for (let n = 0; n < edits; n++) {
      const target = requests[(n * 7) % requests.length]!;
      const next = renamed(edited.get(target.id) ?? target, n);
      edited.set(target.id, next);
      files = files.withResource(paths.get(target.id)!, next);
    }
    const expected = projectFiles(
      { ...project, resources: project.resources.map((r) => edited.get(r.id) ?? r) },
      layout,
    );

    expect([...files.paths()]).toEqual([...expected.paths()]);
    expect(files.texts()).toEqual(expected.texts());
    for (const p of expected.paths()) expect(files.same(expected, p), p).toBe(true);
    // The first files are left as they were.
    expect(first.texts()).toEqual(projectFiles(project, layout).texts());
    const changed = [...edited.keys()].map((id) => paths.get(id)!);
    expect(changed.every((p) => !first.same(files, p))).toBe(true);
    // Taking the edited paths back from the first files gives the first project's files.
    expect(files.taking(first, changed).texts()).toEqual(first.texts());
    expect(first.taking(files, changed).texts()).toEqual(expected.texts());
  });
});

describe("a project with several files that cannot be read", () => {
  beforeAll(loadYaml);

  it("names every one with its own reason, not only the first", () => {
    const files: Record<string, string> = {
      "yorl.yaml": "yorl: 1\nworkspace:\n  id: w\n  name: W\n",
      "documents/a.yaml": "url: [unclosed",
      "documents/b.yaml": "yorl: 1\nid: b\nkind: http\nname: B\nmethod: GET\nurl: https://b.test/\n",
      "environments/c.yaml": "id: c\nkind: environment\nname: C\nvariables: []\n",
    };
    let failure: unknown;
    try {
      readProject("w", files);
    } catch (error) {
      failure = error;
    }
    const { message, files: named } = failure as ProjectFileError;
    expect(failure).toBeInstanceOf(ProjectFileError);
    expect(named.map((f) => f.path)).toEqual(["documents/a.yaml", "environments/c.yaml"]);
    expect(message).toMatch(/^2 project files cannot be read\. “documents\/a\.yaml”: Invalid .* line 1, column \d+/);
    expect(message).toContain("“environments/c.yaml”: Invalid or unsupported Yorl YAML: the key “yorl” is missing");
  });
});
