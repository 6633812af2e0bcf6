import { beforeAll, describe, expect, it } from "vitest";
import { SecureValueCache } from "@/features/secure-store/secure-store";
import type { SecureStore } from "@/services";
import { readProject, writeProjectFiles } from "./layout";
import { loadYaml } from "./yaml";
import { assembleWorkspace, DRAFT_FILE_GONE } from "./assemble";
import { storeSecret } from "./secrets";
import { splitWorkspace } from "./split";
import { createEnvironmentFixture, savedRequestDocument } from "./__fixtures__/workspace";
import { createDefaultAuth, type OAuthToken } from "@/model/auth-defaults";
import {
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  isDocumentDirty,
  settleFileChange,
  type RequestDocument,
  type SchemaDocument,
  type Workspace,
} from "@/model/workspace";
import { normalizeWorkspace } from "./normalize";

class MemoryStore implements SecureStore {
  readonly values = new Map<string, string>();
  reads = 0;
  async get(reference: string) {
    this.reads += 1;
    return this.values.get(reference) ?? null;
  }
  async set(reference: string, value: string) {
    this.values.set(reference, value);
  }
  async delete(reference: string) {
    this.values.delete(reference);
  }
  async exists(reference: string) {
    return this.values.has(reference);
  }
}

async function roundTrip(workspace: Workspace, cache: SecureValueCache) {
  const split = await splitWorkspace(workspace, cache);
  const files = writeProjectFiles(split.project, undefined, split.assets);
  const { project } = readProject(workspace.id, files);
  const assembled = await assembleWorkspace(project, split.local, cache, files);
  return { split, files, assembled };
}

function sampleWorkspace(): Workspace {
  const base = createWorkspace("Team", "ws-1");
  const shared = new File([new Uint8Array([1, 2, 3, 4])], "logo.png", { type: "image/png", lastModified: 1000 });
  const template = savedRequestDocument("req-tpl", "Template", (r) => {
    r.url = "https://api.test/a";
    r.auth = { ...r.auth, type: "bearer", bearer: { token: "{{tok}}", prefix: "Bearer" } };
    r.body = { ...r.body, type: "binary", binary: { file: shared, name: shared.name, size: 4, mimeType: "image/png" } };
  });
  const literal = savedRequestDocument("req-lit", "Literal", (r) => {
    r.url = "https://api.test/b";
    r.auth = { ...r.auth, type: "bearer", bearer: { token: "s3cr3t-token", prefix: "Bearer" } };
    r.body = {
      ...r.body,
      type: "form-data",
      formData: [
        {
          id: "field-1",
          key: "logo",
          value: "",
          enabled: true,
          fieldType: "file",
          attachment: shared,
          contentType: "",
        },
      ],
    };
  });
  const draft = createHttpDocument();
  draft.id = "draft-1";
  draft.request.url = "https://draft.test";
  draft.request.auth = { ...draft.request.auth, type: "bearer", bearer: { token: "{{tok}}", prefix: "Bearer" } };
  const workspace: Workspace = {
    ...base,
    documents: [template, literal, draft],
    variables: [
      {
        id: "v-1",
        name: "tok",
        enabled: true,
        sensitive: true,
        kind: "static",
        value: "variable-secret",
        loaded: true,
      },
      { id: "v-2", name: "host", enabled: true, sensitive: false, kind: "static", value: "api.test" },
    ],
    environments: [createEnvironmentFixture()],
    activeEnvironmentId: "env-1",
    requestConfig: {
      headers: [{ id: "h-1", name: "X-Team", value: "a", enabled: true, scope: "all" }],
      auth: [],
    },
    cookies: [{ id: "c-1", name: "session", domain: "api.test" }],
    ui: { ...base.ui, openDocumentIds: ["req-tpl", "draft-1"], activeDocumentId: "draft-1" },
  };
  return normalizeWorkspace(workspace);
}

// Some cases read and write files without going through a mapping step, which loads the library.
beforeAll(() => loadYaml());

const documentOf = (workspace: Workspace, id: string) => workspace.documents.find((d) => d.id === id)!;

describe("workspace mapping", () => {
  it("assembles what it split into an equal workspace, with no secret in files or records", async () => {
    const store = new MemoryStore();
    const cache = new SecureValueCache(store);
    const first = await roundTrip(sampleWorkspace(), cache);
    const second = await roundTrip(first.assembled, cache);
    expect(second.assembled).toEqual(first.assembled);
    expect(second.files).toEqual(first.files);
    const stored = JSON.stringify([first.files, first.split.local]);
    for (const secret of ["s3cr3t-token", "variable-secret", "env-secret"]) {
      expect([...store.values.values()]).toContain(secret);
      expect(stored).not.toContain(secret);
    }
    const draft = first.assembled.documents.find((d) => d.id === "draft-1");
    expect(draft).toMatchObject({
      saved: false,
      request: { url: "https://draft.test", auth: { bearer: { token: "{{tok}}" } } },
    });
  });

  it("keeps a templated bearer token plain in the file, seals a literal one and every draft token", async () => {
    const store = new MemoryStore();
    const { files, split } = await roundTrip(sampleWorkspace(), new SecureValueCache(store));
    const template = Object.entries(files).find(([path]) => path.includes("req-tpl"))![1];
    const literal = Object.entries(files).find(([path]) => path.includes("req-lit"))![1];
    expect(template).toContain('  token:\n    kind: plain\n    value: "{{tok}}"');
    expect(literal).toContain("kind: secret\n    ref: yorl/ws-1/requests/req-lit/saved/bearer");
    expect(store.values.get("yorl/ws-1/requests/req-lit/saved/bearer")).toBe("s3cr3t-token");
    const draft = split.local.find((r) => r.table === "drafts" && r.id === "draft-1")!.value as {
      request: { auth: { bearer: { token: unknown } } };
    };
    expect(draft.request.auth.bearer.token).toEqual({
      __yorlSecret: { kind: "secret", ref: "yorl/ws-1/drafts/draft-1/request/auth/bearer/token" },
    });
    expect(store.values.get("yorl/ws-1/drafts/draft-1/request/auth/bearer/token")).toBe("{{tok}}");
  });

  it("maps the same document objects again to the same output, and writes their secrets to another store", async () => {
    const workspace = sampleWorkspace();
    const plain = savedRequestDocument("req-plain", "Plain", (r) => {
      r.url = "https://api.test/plain";
    });
    const held = { ...workspace, documents: [...workspace.documents, plain] };
    const first = await splitWorkspace(held, new SecureValueCache(new MemoryStore()));
    // Another store, as after the secure store lost its rows: a document with secrets writes them again.
    const store = new MemoryStore();
    const again = await splitWorkspace(held, new SecureValueCache(store));
    expect(again).toEqual(first);
    expect([...store.values.values()]).toContain("s3cr3t-token");
    expect(writeProjectFiles(again.project, undefined, again.assets)).toEqual(
      writeProjectFiles(first.project, undefined, first.assets),
    );
    // The same document in another workspace is that workspace's.
    const copy = await splitWorkspace({ ...held, id: "ws-2" }, new SecureValueCache(new MemoryStore()));
    expect(copy.local.find((r) => r.id === "req-lit" && r.table === "document_session_state")).toBeDefined();
    expect(JSON.stringify(copy.project.resources.find((r) => r.id === "req-lit"))).toContain("yorl/ws-2/");
  });

  it("stores a file attached to two requests as one asset named by its digest", async () => {
    const { files } = await roundTrip(sampleWorkspace(), new SecureValueCache(new MemoryStore()));
    const assets = Object.keys(files).filter((path) => path.startsWith("assets/"));
    expect(assets).toEqual(["assets/9f64a747e1b97f131fabb6b447296c9b6f0201e79fb3c5356e6c77e89b6a806a.bin"]);
    expect(files[assets[0]!]).toBe("AQIDBA==");
  });

  it("deletes a cleared secret but keeps its reference", async () => {
    const store = new MemoryStore();
    const cache = new SecureValueCache(store);
    await storeSecret(cache, "yorl/w/x", "value");
    expect(await storeSecret(cache, "yorl/w/x", "")).toEqual({ kind: "secret", ref: "yorl/w/x" });
    expect(store.values.has("yorl/w/x")).toBe(false);
  });

  it("loads an inactive environment without its secrets and saves it without touching the store", async () => {
    const store = new MemoryStore();
    const cache = new SecureValueCache(store);
    const workspace = { ...sampleWorkspace(), activeEnvironmentId: null };
    const { assembled } = await roundTrip(workspace, cache);
    const variable = assembled.environments[0]!.variables.find((v) => v.sensitive)!;
    expect(variable).toMatchObject({ value: "", loaded: false, secretRef: "yorl/ws-1/environments/env-1/e-2" });
    cache.clear();
    store.reads = 0;
    const before = new Map(store.values);
    const env = (await splitWorkspace(assembled, cache)).project.resources.find((r) => r.kind === "environment");
    expect(env).toMatchObject({ variables: [{}, { secretRef: "yorl/ws-1/environments/env-1/e-2" }] });
    expect(store.values).toEqual(before);
  });

  /** The sample with an unsaved edit of "req-tpl", split, its files written and then changed by `disk`. */
  async function draftOverChangedFile(disk: (text: string) => string | null) {
    const cache = new SecureValueCache(new MemoryStore());
    const workspace = sampleWorkspace();
    const edited = workspace.documents.map((d) =>
      d.id === "req-tpl" && d.kind === "http" ? { ...d, request: { ...d.request, url: "https://edited.test" } } : d,
    );
    const split = await splitWorkspace({ ...workspace, documents: edited }, cache);
    const files = writeProjectFiles(split.project, undefined, split.assets);
    const path = Object.keys(files).find((p) => p.includes("req-tpl"))!;
    const changed = disk(files[path]!);
    if (changed === null) delete files[path];
    else files[path] = changed;
    const { project, layout } = readProject("ws-1", files);
    const setAside: Array<[string, string]> = [];
    const assembled = await assembleWorkspace(
      project,
      split.local,
      cache,
      files,
      undefined,
      (record, message) => setAside.push([`${record.table}/${record.id}`, message]),
      { pathOf: (id) => layout.paths[id] },
    );
    const document = assembled.documents.find((d) => d.id === "req-tpl") as RequestDocument | undefined;
    return { assembled, document, path, setAside };
  }

  it("loads a draft whose file changed on disk as unsaved edits over the file's version, naming the file", async () => {
    const { assembled, document, path, setAside } = await draftOverChangedFile((text) =>
      text.replace("https://api.test/a", "https://changed.test").replace("name: Template", "name: Renamed outside"),
    );
    expect(setAside).toEqual([]);
    // Every other document loads as it was.
    expect(assembled.documents.map((d) => d.id).sort()).toEqual(["draft-1", "req-lit", "req-tpl"]);
    expect(document).toMatchObject({
      name: "Renamed outside",
      request: { url: "https://edited.test" },
      savedRequest: { url: "https://changed.test" },
      changedOnDisk: { path },
    });
    expect(isDocumentDirty(document!)).toBe(true);

    const kept = documentOf(settleFileChange(assembled, "req-tpl", "keep"), "req-tpl");
    expect(kept).toMatchObject({
      request: { url: "https://edited.test" },
      savedRequest: { url: "https://changed.test" },
    });
    expect(kept.changedOnDisk).toBeUndefined();
    const taken = documentOf(settleFileChange(assembled, "req-tpl", "take"), "req-tpl");
    expect(taken).toMatchObject({ request: { url: "https://changed.test" } });
    expect(taken.changedOnDisk).toBeUndefined();
    expect(isDocumentDirty(taken)).toBe(false);
  });

  it("finds no change in a file another program wrote in another form of the request, once edited here", async () => {
    const cache = new SecureValueCache(new MemoryStore());
    // JSON is YAML too; the query stands in `params` alone, and the defaults are left out.
    const files: Record<string, string> = {
      "yorl.yaml": "yorl: 1\nworkspace:\n  id: ws-1\n  name: Team\n",
      "documents/a.yaml": JSON.stringify({
        yorl: 1,
        kind: "http",
        id: "req-a",
        name: "A",
        method: "GET",
        url: "https://a.test/x",
        params: [{ name: "q", value: "1" }],
      }),
    };
    const { project } = readProject("ws-1", files);
    const opened = await assembleWorkspace(project, [], cache, files);
    const a = documentOf(opened, "req-a") as RequestDocument;
    expect(a.request.url).toBe("https://a.test/x?q=1");
    const edited = { ...opened, documents: [{ ...a, request: { ...a.request, method: "POST" } }] };
    const split = await splitWorkspace(edited, cache);
    // The app closed with the edit unsaved; at the next start the file is as the other program left it.
    const again = await assembleWorkspace(project, split.local, cache, files);
    const document = documentOf(again, "req-a") as RequestDocument;
    expect(document).toMatchObject({ request: { method: "POST" }, savedRequest: { method: "GET" } });
    expect(document.changedOnDisk).toBeUndefined();
  });

  it("sets aside, with its sentence, the draft of a saved request whose file is gone", async () => {
    const { assembled, document, setAside } = await draftOverChangedFile(() => null);
    expect(document).toBeUndefined();
    expect(setAside).toEqual([["drafts/req-tpl", DRAFT_FILE_GONE]]);
    expect(assembled.documents.map((d) => d.id).sort()).toEqual(["draft-1", "req-lit"]);
  });
});

describe("what survives a save and a load", () => {
  const token = {
    accessToken: "at-1",
    refreshToken: "rt-1",
    tokenType: "Bearer" as const,
    obtainedAt: 1000,
    // The client it was obtained for goes with it: without it, a reload could no longer tell.
    client: JSON.stringify(["authorization_code", "https://id.test/token", "client", ""]),
  };
  const oauth = (authorizationUrl: string) => {
    const auth = createDefaultAuth();
    auth.type = "oauth2";
    auth.oauth2 = {
      ...auth.oauth2,
      grantType: "authorization_code",
      authorizationUrl,
      tokenUrl: "https://id.test/token",
      clientId: "client",
      clientSecret: "client-secret",
      token,
    };
    return auth;
  };
  const schemaDocument = (edit: (document: SchemaDocument) => void = () => {}) => {
    const document = createSchemaConnectionDocument();
    document.id = "sch-1";
    document.name = "Catalog";
    document.saved = true;
    document.endpoint = "https://api.test/graphql";
    document.source = "introspection";
    document.sdl = "type Query { a: Int }";
    document.loadedAt = "2026-01-01T00:00:00.000Z";
    edit(document);
    return document;
  };

  it.each(["", "https://id.test/authorize"])(
    "keeps a profile's OAuth token with authorization URL %j, and drops it once the profile's file form changes",
    async (authorizationUrl) => {
      const cache = new SecureValueCache(new MemoryStore());
      const workspace = sampleWorkspace();
      workspace.requestConfig = {
        ...workspace.requestConfig,
        auth: [{ id: "p-1", name: "Login", enabled: true, scope: "all", value: oauth(authorizationUrl) }],
      };
      const { split, files, assembled } = await roundTrip(workspace, cache);
      expect(assembled.requestConfig.auth[0]!.value.oauth2.token).toEqual(token);

      const path = "yorl.yaml";
      const changed = { ...files, [path]: files[path]!.replace("clientId: client", "clientId: other") };
      const { project } = readProject(workspace.id, changed);
      const reloaded = await assembleWorkspace(project, split.local, cache, changed);
      expect(reloaded.requestConfig.auth[0]!.value.oauth2.token).toBeNull();
    },
  );

  it("leaves no secure row of a token that was cleared, or of a refresh token the next token lacks", async () => {
    const store = new MemoryStore();
    const cache = new SecureValueCache(store);
    const draft = { ...createHttpDocument(), id: "req-1" };
    const withToken = (held: OAuthToken | null) => {
      const workspace = sampleWorkspace();
      const auth = oauth("https://id.test/authorize");
      return {
        ...workspace,
        documents: [
          { ...draft, request: { ...draft.request, auth: { ...auth, oauth2: { ...auth.oauth2, token: held } } } },
        ],
        requestConfig: {
          ...workspace.requestConfig,
          auth: [
            {
              id: "p-1",
              name: "Login",
              enabled: true,
              scope: "all" as const,
              value: { ...auth, oauth2: { ...auth.oauth2, token: held } },
            },
          ],
        },
      };
    };
    const rows = () =>
      [...store.values.keys()].filter((reference) => /oauth2\/(access|refresh)/i.test(reference)).sort();
    const all = [
      "yorl/ws-1/auth-runtime/p-1/oauth2/access-token",
      "yorl/ws-1/auth-runtime/p-1/oauth2/refresh-token",
      "yorl/ws-1/drafts/req-1/request/auth/oauth2/accessToken",
      "yorl/ws-1/drafts/req-1/request/auth/oauth2/refreshToken",
    ];

    await splitWorkspace(withToken(token), cache);
    expect(rows()).toEqual(all);
    const { refreshToken: _spent, ...withoutRefresh } = token;
    await splitWorkspace(withToken(withoutRefresh), cache);
    expect(rows()).toEqual([all[0], all[2]]);
    // "Clear local token"
    await splitWorkspace(withToken(null), cache);
    expect(rows()).toEqual([]);
  });

  it("keeps a schema connection's stored OAuth token and its cache identity", async () => {
    const cache = new SecureValueCache(new MemoryStore());
    const schema = schemaDocument((d) => {
      d.auth = oauth("https://id.test/authorize");
    });
    const workspace = { ...sampleWorkspace(), documents: [schema] };
    const { assembled } = await roundTrip(workspace, cache);
    const loaded = assembled.documents[0] as SchemaDocument;
    expect(loaded.auth.oauth2.token).toEqual(token);
    expect(loaded.cacheIdentity).not.toBe("changed");
  });

  it("keeps an introspection source's request and endpoint at the first save after a load", async () => {
    const cache = new SecureValueCache(new MemoryStore());
    const files = {
      "yorl.yaml": "yorl: 1\nworkspace:\n  id: ws-1\n  name: Team\n",
      "schemas/catalog.yaml": [
        "yorl: 1",
        "id: sch-1",
        "name: Catalog",
        "kind: schema",
        "endpoint: https://api.test/graphql",
        "source:",
        "  type: introspection",
        "  endpoint: https://origin.test/graphql",
        "  requestId: req-src",
        "",
      ].join("\n"),
    };
    const { project } = readProject("ws-1", files);
    const assembled = await assembleWorkspace(project, [], cache, files);
    const split = await splitWorkspace(assembled, cache);
    expect(split.project.resources.find((r) => r.id === "sch-1")).toMatchObject({
      source: { type: "introspection", endpoint: "https://origin.test/graphql", requestId: "req-src" },
    });
  });

  it.each([
    ["Authorization", "secret"],
    ["Proxy-Authorization", "secret"],
    ["X-API-Key", "secret"],
    ["x-apikey", "secret"],
    ["X-Api_Key", "secret"],
    ["X-Auth-Token", "secret"],
    ["X-Client-Secret", "secret"],
    ["Cookie", "secret"],
    ["Accept", "plain"],
    ["X-Request-Id", "plain"],
  ])("stores the introspection header %s as %s, in the file and in a draft", async (name, kind) => {
    const store = new MemoryStore();
    const cache = new SecureValueCache(store);
    const header = { id: "ih-1", name, value: "header-value", enabled: true };
    const saved = schemaDocument((d) => {
      d.introspectionHeaders = [header];
    });
    const draft = schemaDocument((d) => {
      d.id = "sch-2";
      d.saved = false;
      d.introspectionHeaders = [header];
    });
    const split = await splitWorkspace({ ...sampleWorkspace(), documents: [saved, draft] }, cache);
    const files = JSON.stringify(writeProjectFiles(split.project, undefined, split.assets));
    const drafts = JSON.stringify(split.local.filter((r) => r.table === "drafts"));
    expect(files.includes("header-value")).toBe(kind === "plain");
    expect(drafts.includes("header-value")).toBe(kind === "plain");
  });
});
