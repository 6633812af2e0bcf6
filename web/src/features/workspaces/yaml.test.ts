import { describe, expect, it } from "vitest";
import { fixtureProject } from "./__fixtures__/project";
import { folderDirectoryName, implicitFolderId, readProject, resourceSlug, writeProjectFiles } from "./layout";
import { validateProject } from "./validate";
import {
  INVALID_RESOURCE,
  INVALID_YAML,
  parseProjectYaml,
  readManifestYaml,
  readResourceYaml,
  writeManifestYaml,
  writeResourceYaml,
} from "./yaml";

const noSidecar = (path: string): string => {
  throw new Error(`no ${path}`);
};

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
  ])("refuses %s", (_, text) => {
    expect(() => parseProjectYaml(text)).toThrow(INVALID_YAML);
    expect(() => readResourceYaml(text, noSidecar)).toThrow(INVALID_YAML);
  });

  it("refuses a resource key that its schema does not list", () => {
    const text = "yorl: 1\nid: f\nname: F\nkind: folder\ncolour: red\n";
    expect(() => readResourceYaml(text, noSidecar)).toThrow(INVALID_RESOURCE);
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
