import { beforeAll, describe, expect, it, vi } from "vitest";
import { fixtureProject } from "./__fixtures__/project";
import {
  distinctFolderDirectoryName,
  folderDirectoryName,
  implicitFolderId,
  readProject,
  resourceSlug,
  writeProjectFiles,
} from "./layout";
import type { Project } from "@/model/schema";
import { validateProject } from "./validate";
import {
  INVALID_RESOURCE,
  INVALID_YAML,
  loadYaml,
  parseProjectYaml,
  readManifestYaml,
  readResourceYaml,
  writeManifestYaml,
  writeResourceYaml,
} from "./yaml";

const noSidecar = (path: string): string => {
  throw new Error(`no ${path}`);
};

beforeAll(() => loadYaml());

describe("the YAML library, loaded when first needed", () => {
  it("is refused by name until it is loaded, not taken for invalid text, and loaded once", async () => {
    vi.resetModules();
    const fresh = await import("./yaml");
    // Read as invalid YAML, a file would be set aside as damaged when it is only not read yet.
    expect(() => fresh.parseProjectYaml("yorl: 1\n")).toThrow(fresh.YAML_NOT_LOADED);
    expect(() => fresh.stringifyProjectYaml({ yorl: 1 })).toThrow(fresh.YAML_NOT_LOADED);
    expect(fresh.loadYaml()).toBe(fresh.loadYaml());
    await fresh.loadYaml();
    expect(fresh.parseProjectYaml("yorl: 1\nid: a\n")).toEqual({ yorl: 1, id: "a" });
  });
});

describe("project YAML", () => {
  it.each([
    ["a newer version", "yorl: 2\nid: a\n"],
    ["a quoted version", 'yorl: "1"\nid: a\n'],
    ["a repeated key", "yorl: 1\nid: a\nid: b\n"],
    ["an anchor and alias", "yorl: 1\na: &shared {x: 1}\nb: *shared\n"],
    ["a top-level list", "- yorl: 1\n"],
    ["an empty document", ""],
    ["two documents", "yorl: 1\n---\nyorl: 1\n"],
    ["a non-scalar key", "yorl: 1\n? [a, b]\n: 1\n"],
    ["a set tag", "yorl: 1\nx: !!set {a, b}\n"],
    ["a binary tag", "yorl: 1\nx: !!binary aGVsbG8=\n"],
    ["a timestamp tag", "yorl: 1\nx: !!timestamp 2001-12-14\n"],
    ["an ordered-map tag", "yorl: 1\nx: !!omap [a: 1]\n"],
    ["a local tag", "yorl: 1\nx: !secret abc\n"],
    ["a tagged key", "yorl: 1\n!!binary aGk=: 1\n"],
  ])("refuses %s", (_, text) => {
    expect(() => parseProjectYaml(text)).toThrow(INVALID_YAML);
    expect(() => readResourceYaml(text, noSidecar)).toThrow(INVALID_YAML);
  });

  it("reads JSON types named by their tags as the untagged values", () => {
    expect(
      parseProjectYaml("yorl: 1\na: !!str 5\nb: !!int 7\nc: !!map {d: !!seq [!!bool true, !!null null]}\n"),
    ).toEqual({
      yorl: 1,
      a: "5",
      b: 7,
      c: { d: [true, null] },
    });
  });

  // Each refusal says which key or field and what it should be, and what to do.
  it.each([
    [
      "a key its schema does not list",
      "yorl: 1\nid: f\nname: F\nkind: folder\ncolour: red\n",
      "the resource has keys Yorl does not know: “colour”",
    ],
    [
      "a field of the wrong type",
      "yorl: 1\nid: e\nname: E\nkind: environment\nvariables: 3\n",
      "the field “variables” should be a list",
    ],
    [
      "an environment without its format version",
      "id: e\nname: E\nkind: environment\nvariables: []\n",
      "the key “yorl” is missing; its first line should be “yorl: 1”",
    ],
    ["a tag", "yorl: 1\nid: e\nname: !!binary aGk=\n", "the file uses the YAML tag “!!binary” at line 3, column 7"],
    ["an alias", "yorl: 1\nid: &a e\nname: *a\n", "the file uses the YAML alias “*a” at line 3, column 7"],
  ])("refuses %s, naming it", (_what, text, reason) => {
    let message = "";
    try {
      readResourceYaml(text, noSidecar);
    } catch (error) {
      message = (error as Error).message;
    }
    expect(message).toContain(`: ${reason}`);
    expect(message).toMatch(
      /The original (file|resource) has not been changed\. Fix .*, or move .* out of the project folder, then Reload\.$/,
    );
  });

  it("writes a manifest without defaults when it has no headers or profiles, and merges defaults on read", () => {
    const text = writeManifestYaml({ id: "w", name: "W", variables: [], headers: [], auth: [] });
    expect(text).toBe("yorl: 1\nworkspace:\n  id: w\n  name: W\n");
    const legacy = [
      "yorl: 1",
      "workspace:",
      "  id: w",
      "  name: W",
      "  headers:",
      "    - { id: a, name: A, value: '1', scope: all }",
      "defaults:",
      "  headers:",
      "    - { id: b, name: B, value: '2', scope: http, enabled: false }",
      "",
    ].join("\n");
    expect(readManifestYaml(legacy).value.headers).toEqual([
      { id: "b", name: "B", value: "2", enabled: false, scope: "http" },
    ]);
  });

  it("prunes defaults but keeps integration and extension config verbatim", () => {
    const project = fixtureProject();
    const integration = project.resources.find((r) => r.kind === "integration")!;
    const text = writeResourceYaml(integration);
    expect(text).not.toMatch(/^enabled: true/m);
    expect(text).toContain("tags: []");
    expect(text).toContain("- enabled: true");
    expect(text).not.toContain("requestHeaders");
    const gql = writeResourceYaml(project.resources.find((r) => r.id === "gql-1")!);
    expect(gql).not.toContain("body:");
    expect(gql).not.toContain("params:");
    expect(gql).toContain("query: |-\n");
  });

  it("reads older variable and integration forms and flags them for rewriting", () => {
    const text = [
      "yorl: 1",
      "workspace:",
      "  id: w",
      "  name: W",
      "  variables:",
      "    - { id: a, name: a, source: { type: value, value: x }, note: dropped }",
      "    - { id: b, name: b, value: { kind: secret, ref: yorl/w/variables/b } }",
      "    - { id: c, name: c, source: { type: dynamic-request, execution: cache } }",
      "",
    ].join("\n");
    const { value, developmentRewrite } = readManifestYaml(text);
    expect(developmentRewrite).toBe(true);
    expect(value.variables).toEqual([
      { id: "a", name: "a", enabled: true, sensitive: false, kind: "static", value: "x" },
      { id: "b", name: "b", enabled: true, sensitive: true, kind: "static", secretRef: "yorl/w/variables/b" },
      {
        id: "c",
        name: "c",
        enabled: true,
        sensitive: false,
        kind: "dynamic-request",
        documentId: "",
        expression: "$",
        language: "jsonpath",
        refresh: "cache",
        cacheTtlSeconds: 300,
        environment: { type: "current" },
      },
    ]);
    const integration = readResourceYaml(
      "yorl: 1\nid: i\nname: J\nkind: integration\nprovider: jaeger\nendpoint: http://x\nconfig: { a: 1 }\n",
      noSidecar,
    );
    expect(integration.developmentRewrite).toBe(true);
    expect(integration.value).toMatchObject({
      enabled: true,
      configVersion: 1,
      config: { endpoint: "http://x", a: 1 },
    });
  });
});

describe("project layout", () => {
  it.each([
    ["Get User (v2)", "get-user-v2"],
    ["Ünïcode café", "u-ni-code-cafe"],
    ["!!!", "resource"],
    ["--a--", "-a-"],
  ])("slug of %s is %s", (name, slug) => expect(resourceSlug(name)).toBe(slug));

  it.each([
    ["  a/b  ", "a-b"],
    [".hidden", "folder"],
    ["..", "folder"],
    ["a\\\\/b", "a-b"],
  ])("folder directory of %j is %s", (name, directory) => expect(folderDirectoryName(name)).toBe(directory));

  it("makes implicit folder ids that avoid taken ones", () => {
    const taken = new Set<string>();
    expect(implicitFolderId("Team A/Sub", taken)).toBe("folder-team-a-sub");
    expect(implicitFolderId("Team A/Sub", taken)).toBe("folder-team-a-sub-2");
  });

  it("writes, reads and writes a project of every resource kind byte for byte", () => {
    const first = writeProjectFiles(fixtureProject(), undefined, { [`assets/${"a".repeat(64)}.bin`]: "AAEC" });
    expect(Object.keys(first).sort()).toEqual(
      [
        "yorl.yaml",
        "documents/Team A/.yorl-folder.yaml",
        "documents/Team A/Sub/.yorl-folder.yaml",
        "documents/Team A/Sub/login-req-login.yaml",
        "documents/Team A/notes-ext-1.yaml",
        "documents/upload-req-upload.yaml",
        "documents/users-gql-1.yaml",
        "schemas/gql-schema-sch-1.yaml",
        "schemas/sch-1.graphql",
        "schemas/unpinned-sch-2.yaml",
        "schemas/upload-api-api-1.yaml",
        "schemas/api-1.openapi",
        "environments/dev-env-dev.yaml",
        "integrations/jaeger-int-1.yaml",
        `assets/${"a".repeat(64)}.bin`,
      ].sort(),
    );
    expect(first["schemas/gql-schema-sch-1.yaml"]).toContain("pinned: schemas/sch-1.graphql");
    expect(first["schemas/unpinned-sch-2.yaml"]).toContain("pin: false");
    expect(first["yorl.yaml"]).toContain("description: |\n");
    const read = readProject("ws-1", first);
    expect(read.rewritten).toEqual([]);
    const second = writeProjectFiles(read.project, read.layout, { [`assets/${"a".repeat(64)}.bin`]: "AAEC" });
    expect(second).toEqual(first);
    const byId = (a: { id: string }, b: { id: string }) => a.id.localeCompare(b.id);
    const expected = validateProject(fixtureProject());
    expect(read.project.workspace).toEqual(expected.workspace);
    expect([...read.project.resources].sort(byId)).toEqual([...expected.resources].sort(byId));
  });

  it("fails the load on two files with one id, naming both and what to do", () => {
    const files = {
      "yorl.yaml": "yorl: 1\nworkspace:\n  id: w\n  name: W\n",
      "documents/a.yaml": "yorl: 1\nid: r1\nname: A\nurl: ''\nmethod: GET\nkind: http\n",
      "documents/copy of a.yaml": "yorl: 1\nid: r1\nname: A\nurl: ''\nmethod: GET\nkind: http\n",
    };
    expect(() => readProject("w", files)).toThrow(
      "Duplicate project resource identifiers: “documents/a.yaml” and “documents/copy of a.yaml” both have the id “r1”. Give one of them another id, or move it out of the project folder, then Reload.",
    );
  });

  it("creates folders for directories without folder files and moves old roots into documents", () => {
    const files = {
      "yorl.yaml": "yorl: 1\nworkspace:\n  id: w\n  name: W\n",
      "documents/Team A/Sub/a.yaml": "yorl: 1\nid: r1\nname: A\nurl: ''\nmethod: GET\nkind: http\nfolderId: gone\n",
      "requests/b.yaml": "yorl: 1\nid: r2\nname: B\nurl: ''\nmethod: GET\nkind: http\n",
    };
    const { project, layout } = readProject("w", files);
    expect(project.resources.filter((r) => r.kind === "folder")).toEqual([
      { id: "folder-team-a", name: "Team A", kind: "folder" },
      { id: "folder-team-a-sub", name: "Sub", kind: "folder", folderId: "folder-team-a" },
    ]);
    expect(project.resources.find((r) => r.id === "r1")?.folderId).toBe("folder-team-a-sub");
    const written = writeProjectFiles(project, layout);
    expect(Object.keys(written).sort()).toEqual([
      "documents/Team A/.yorl-folder.yaml",
      "documents/Team A/Sub/.yorl-folder.yaml",
      "documents/Team A/Sub/a.yaml",
      "documents/b.yaml",
      "yorl.yaml",
    ]);
  });

  const request = (id: string, name: string, folderId?: string) =>
    `yorl: 1\nid: ${id}\nname: ${name}\nurl: ''\nmethod: GET\nkind: http\n${folderId ? `folderId: ${folderId}\n` : ""}`;
  const manifest = "yorl: 1\nworkspace:\n  id: w\n  name: W\n";

  it.each([
    ["one name", "Team", "Team"],
    ["names that give one directory", "a/b", "a-b"],
  ])("gives two folders of %s under one parent two directories, and reads both back", (_, first, second) => {
    const project: Project = {
      workspace: { id: "w", name: "W", variables: [], headers: [], auth: [] },
      resources: [
        { id: "f-1", name: first, kind: "folder" },
        { id: "f-2", name: second, kind: "folder" },
        readResourceYaml(request("r-1", "One", "f-1"), noSidecar).value,
        readResourceYaml(request("r-2", "Two", "f-2"), noSidecar).value,
      ],
    };
    const files = writeProjectFiles(project);
    const folderFiles = Object.keys(files).filter((p) => p.endsWith(".yorl-folder.yaml"));
    expect(new Set(folderFiles).size).toBe(2);
    expect(folderFiles[1]).toBe("documents/a-b-f-2/.yorl-folder.yaml".replace("a-b", folderDirectoryName(second)));
    const read = readProject("w", files);
    const byId = new Map(read.project.resources.map((r) => [r.id, r]));
    expect([byId.get("r-1")?.folderId, byId.get("r-2")?.folderId]).toEqual(["f-1", "f-2"]);
    expect(byId.get("f-2")?.name).toBe(second);
    // Written again at the same paths (a folder read from its directory takes that directory's name).
    expect(Object.keys(writeProjectFiles(read.project, read.layout)).sort()).toEqual(Object.keys(files).sort());
  });

  it("moves a document out of requests/ beside one of the same file name without overwriting it", () => {
    const files = {
      "yorl.yaml": manifest,
      "documents/a.yaml": request("r-1", "Stays"),
      "requests/a.yaml": request("r-2", "Moves"),
    };
    const { project, layout } = readProject("w", files);
    const written = writeProjectFiles(project, layout);
    expect(written["documents/a.yaml"]).toContain("name: Stays");
    expect(written["documents/moves-r-2.yaml"]).toContain("name: Moves");
  });

  it("moves a document into a folder that holds a file of its name under a name of its id", () => {
    const files = {
      "yorl.yaml": manifest,
      "documents/Team/a.yaml": request("r-1", "In the folder"),
      "documents/a.yaml": request("r-2", "Moved in"),
    };
    const { project, layout } = readProject("w", files);
    const folder = project.resources.find((r) => r.kind === "folder")!;
    const moved = project.resources.map((r) => (r.id === "r-2" ? { ...r, folderId: folder.id } : r));
    const written = writeProjectFiles({ ...project, resources: moved }, layout);
    expect(written["documents/Team/a.yaml"]).toContain("name: In the folder");
    expect(written["documents/Team/moved-in-r-2.yaml"]).toContain("name: Moved in");
  });

  it.each([
    ["two-byte", "é"],
    ["three-byte", "日"],
    ["four-byte", "😀"],
  ])("cuts a folder directory of %s characters to 255 bytes", (_, character) => {
    const name = character.repeat(200);
    const directory = folderDirectoryName(name);
    expect(new TextEncoder().encode(directory).length).toBeLessThanOrEqual(255);
    expect(directory.length).toBeGreaterThan(0);
    expect(name.startsWith(directory)).toBe(true);
    const distinct = distinctFolderDirectoryName(name, "f".repeat(128));
    expect(new TextEncoder().encode(distinct).length).toBeLessThanOrEqual(255);
  });

  it.each([
    ["the manifest is missing", {}, "Workspace manifest is missing. Existing local data has not been changed."],
    [
      "the manifest belongs to another workspace",
      { "yorl.yaml": "yorl: 1\nworkspace:\n  id: other\n  name: W\n" },
      "Workspace manifest identifier does not match its registered directory.",
    ],
    [
      "a pinned sidecar is missing",
      {
        "yorl.yaml": "yorl: 1\nworkspace:\n  id: w\n  name: W\n",
        "schemas/s.yaml":
          "yorl: 1\nid: s\nname: S\nkind: schema\nsource: { type: introspection }\npinned: schemas/s.graphql\n",
      },
      INVALID_RESOURCE,
    ],
  ])("refuses to read a project when %s", (_, files, message) => {
    expect(() => readProject("w", files)).toThrow(message);
  });
});

describe("project validation", () => {
  const base = () => fixtureProject();
  it.each<[string, (p: ReturnType<typeof base>) => void, string]>([
    [
      "a foreign secret",
      (p) => ((p.workspace.variables[1] as { secretRef: string }).secretRef = "yorl/other/x"),
      "Sensitive variable references must belong to this workspace.",
    ],
    [
      "a foreign credential",
      (p) =>
        (p.workspace.auth[0]!.config = { type: "basic", username: "", password: { kind: "secret", ref: "yorl/x/y" } }),
      "Secret references must belong to this workspace.",
    ],
    ["duplicate resources", (p) => p.resources.push({ ...p.resources[0]! }), "Duplicate project resource identifiers."],
    [
      "duplicate headers",
      (p) => p.workspace.headers.push({ ...p.workspace.headers[0]! }),
      "Duplicate workspace configuration identifiers.",
    ],
    [
      "an inheriting profile",
      (p) => (p.workspace.auth[0]!.config = { type: "inherit" }),
      "Workspace authentication cannot inherit from itself.",
    ],
    [
      "duplicate variable names",
      (p) => (p.workspace.variables[1]!.name = " baseUrl "),
      "Duplicate workspace variable names.",
    ],
    [
      "duplicate variable ids",
      (p) =>
        ((p.resources.find((r) => r.kind === "environment") as { variables: { id: string }[] }).variables[0]!.id =
          "v-base"),
      "Duplicate variable identifiers.",
    ],
    [
      "a missing profile",
      (p) => (p.workspace.auth[0]!.id = "p-2"),
      "A request inherits from a missing or incompatible workspace authentication profile.",
    ],
    [
      "a missing API schema",
      (p) => (p.resources = p.resources.filter((r) => r.id !== "api-1")),
      "An imported request refers to a missing API schema.",
    ],
    ["a folder cycle", (p) => (p.resources[0]!.folderId = "f-sub"), "Folder hierarchy contains a cycle."],
    ["a missing folder", (p) => (p.resources[0]!.folderId = "nowhere"), "A resource refers to a missing folder."],
    [
      "a missing saved request",
      (p) => (p.resources = p.resources.filter((r) => r.id !== "req-login")),
      "A dynamic variable refers to a missing saved request.",
    ],
  ])("refuses %s", (_, change, message) => {
    const project = base();
    change(project);
    expect(() => validateProject(project)).toThrow(message);
  });
});
