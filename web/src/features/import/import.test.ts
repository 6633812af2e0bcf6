import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { previewHost } from "@/features/persistence/testing";
import type { Variable, Workspace } from "@/model/workspace";
import { applyImportedEnvironment } from "@/features/workbench/operations/workspaces";
import { applyEnvironmentImport, IMPORT_MESSAGES, importNewWorkspace, type ImportPersistence } from "./apply-import";
import {
  importSourceFromText,
  summarizeImport,
  type ImportsService,
  type NormalizedImportResult,
} from "./import-result";

// The importer's answers, in the shape the native side writes them for the workspace id it is given.
const variable = (id: string, name: string, value = "v") => ({
  id,
  name,
  kind: "static",
  enabled: true,
  sensitive: false,
  value,
});

function collection(workspaceId: string): NormalizedImportResult {
  return {
    adapter: "postman-collection",
    workspace: {
      id: workspaceId,
      name: "Shop API",
      variables: [variable("wv1", "host", "shop.test")],
      headers: [],
      auth: [],
    },
    resources: [
      { kind: "folder", id: "f1", name: "Orders" },
      {
        kind: "http",
        id: "r1",
        name: "List orders",
        method: "GET",
        url: "https://{{host}}/orders",
        params: [],
        pathParams: [],
        headers: [],
        body: { type: "none" },
        auth: {
          type: "bearer",
          token: { kind: "secret", ref: `yorl/${workspaceId}/imports/postman/t1` },
          prefix: "Bearer",
        },
        folderId: "f1",
      },
      ...["dev", "prod"].map((name) => ({
        kind: "environment",
        id: `env-${name}`,
        name,
        variables: [1, 2, 3].map((n) => variable(`${name}-${n}`, `${name}_${n}`)),
      })),
    ],
    diagnostics: [
      {
        severity: "warning",
        code: "unsupported-script",
        message: "Scripts were not imported.",
        sourcePath: "#/event/0",
      },
    ],
    secrets: [
      { ref: `yorl/${workspaceId}/imports/postman/t1`, value: "token-1" },
      { ref: `yorl/${workspaceId}/imports/postman/t2`, value: "token-2" },
    ],
    activeEnvironmentId: "env-prod",
  };
}

function environmentExport(workspaceId: string, name: string): NormalizedImportResult {
  return {
    adapter: "postman-environment",
    workspace: { id: workspaceId, name: "ignored", variables: [], headers: [], auth: [] },
    resources: [
      {
        kind: "environment",
        id: "imported-env",
        name,
        variables: [
          variable("iv1", "base", "https://staging.test"),
          {
            id: "iv2",
            name: "password",
            kind: "static",
            enabled: true,
            sensitive: true,
            secretRef: `yorl/${workspaceId}/imports/postman/iv2`,
          },
        ],
      },
    ],
    diagnostics: [],
    secrets: [{ ref: `yorl/${workspaceId}/imports/postman/iv2`, value: "s3cret" }],
  };
}

/** An importer that answers what `answer` makes of the workspace id it is asked for. */
function importer(answer: (workspaceId: string) => NormalizedImportResult): ImportsService & { calls: unknown[][] } {
  const calls: unknown[][] = [];
  return {
    calls,
    normalize: async (source, workspaceId, target) => {
      calls.push([source, workspaceId, target]);
      return answer(workspaceId);
    },
  };
}

async function loadedManager() {
  const host = previewHost();
  const { manager } = host.manager();
  const store = await manager.load();
  /** What a new page over the same preview database loads. */
  const reload = () => host.manager().manager.load();
  return { manager, store, reload };
}

const global = (name: string): Variable => ({ ...variable(`g-${name}`, name), kind: "static" });

describe("importing a new workspace", () => {
  it("saves requests, folders, environments and secrets, opens the first request and reports the counts", async () => {
    const { manager, reload } = await loadedManager();
    const imports = importer(collection);
    const { workspace, report } = await importNewWorkspace({ kind: "path", path: "/tmp/shop.json" }, manager, imports);

    expect(imports.calls[0]?.[1]).toBe(workspace.id);
    expect(workspace.name).toBe("Shop API");
    expect(workspace.activeEnvironmentId).toBe("env-prod");
    expect(workspace.ui.openDocumentIds).toEqual(["r1"]);
    expect(workspace.ui.activeDocumentId).toBe("r1");
    expect(workspace.environments.map((e) => e.name)).toEqual(["dev", "prod"]);
    expect(await manager.secure.get(`yorl/${workspace.id}/imports/postman/t2`)).toBe("token-2");
    expect(report).toEqual({
      adapter: "postman-collection",
      counts: {
        http: 1,
        graphql: 0,
        environments: 2,
        folders: 1,
        schemas: 0,
        integrations: 0,
        variables: 7,
        secrets: 2,
      },
      diagnostics: collection(workspace.id).diagnostics,
    });

    // A new page finds the imported workspace among the saved ones.
    const reloaded = await reload();
    expect(reloaded.workspaces.some((w) => w.id === workspace.id && w.documents.some((d) => d.id === "r1"))).toBe(true);
  });

  it("binds an imported profile's client secret to the token URL and client the import named", async () => {
    const { manager, reload } = await loadedManager();
    const withProfile = (id: string): NormalizedImportResult => {
      const base = collection(id);
      return {
        ...base,
        workspace: {
          ...base.workspace,
          auth: [
            {
              id: "p-oauth",
              name: "Postman auth 1",
              scope: "all",
              enabled: true,
              config: {
                type: "oauth2",
                grantType: "client_credentials",
                tokenUrl: "https://{{host}}/token",
                clientId: "shop",
                clientSecret: { kind: "secret", ref: `yorl/${id}/imports/postman/cs` },
                clientAuthentication: "body",
                autoRefresh: true,
              },
            },
          ],
        },
        secrets: [...base.secrets, { ref: `yorl/${id}/imports/postman/cs`, value: "shop-secret" }],
      };
    };
    const { workspace } = await importNewWorkspace({ kind: "path", path: "/x" }, manager, importer(withProfile));
    const destination = { url: "https://shop.test/token", clientId: "shop" };
    const grant = { owner: `${workspace.id}/auth/p-oauth`, slot: "client-secret", destinations: [destination] };
    expect(workspace.requestConfig.auth[0]!.value.secretBindings?.["client-secret"]).toEqual(grant);
    const reloaded = (await reload()).workspaces.find((w) => w.id === workspace.id)!;
    expect(reloaded.requestConfig.auth[0]!.value.secretBindings?.["client-secret"]).toEqual(grant);
  });

  it("binds what it wrote for a variable to no credential slot, so that variable reads it after a restart", async () => {
    const { manager, reload } = await loadedManager();
    const header = (id: string) => `yorl/${id}/imports/postman/secret-hdr`;
    const withHeaderSecret = (id: string): NormalizedImportResult => {
      const base = collection(id);
      const moved = { id: "wv2", name: "postman_credential-hdr", kind: "static", enabled: true, sensitive: true };
      return {
        ...base,
        workspace: {
          ...base.workspace,
          variables: [variable("wv1", "host", "shop.test"), { ...moved, secretRef: header(id) }],
        },
        secrets: [...base.secrets, { ref: header(id), value: "header-s3cret" }],
      };
    };
    const { workspace } = await importNewWorkspace({ kind: "path", path: "/x" }, manager, importer(withHeaderSecret));
    expect(JSON.parse((await manager.secure.get(`${header(workspace.id)}/binding`))!)).toMatchObject({ slot: null });
    const reloaded = (await reload()).workspaces.find((w) => w.id === workspace.id)!;
    const moved = reloaded.variables.find((v) => v.id === "wv2")!;
    expect([moved.value, moved.refusedSecret]).toEqual(["header-s3cret", undefined]);
  });

  it.each<[string, (id: string) => NormalizedImportResult, Variable[], string]>([
    [
      "an error diagnostic",
      (id) => ({ ...collection(id), diagnostics: [{ severity: "error", code: "x", message: "Broken." }] }),
      [],
      IMPORT_MESSAGES.unresolvedErrors,
    ],
    [
      "a secret of another workspace",
      (id) => ({
        ...collection(id),
        secrets: [...collection(id).secrets, { ref: "yorl/other/imports/x", value: "v" }],
      }),
      [],
      IMPORT_MESSAGES.badSecretReference,
    ],
    [
      "a repeated secret reference",
      (id) => ({ ...collection(id), secrets: [...collection(id).secrets, collection(id).secrets[0]!] }),
      [],
      IMPORT_MESSAGES.badSecretReference,
    ],
    ["a workspace variable named like a global one", collection, [global(" host ")], IMPORT_MESSAGES.globalConflict],
    ["an environment variable named like a global one", collection, [global("prod_2")], IMPORT_MESSAGES.globalConflict],
  ])("refuses %s before any secret is stored", async (_case, answer, globals, message) => {
    const { manager, store, reload } = await loadedManager();
    const imports = importer(answer);
    await expect(importNewWorkspace({ kind: "path", path: "/x" }, manager, imports, globals)).rejects.toThrow(message);
    const id = imports.calls[0]?.[1] as string;
    expect(await manager.secure.exists(`yorl/${id}/imports/postman/t1`)).toBe(false);
    expect((await reload()).workspaces.map((w) => w.id)).toEqual(store.workspaces.map((w) => w.id));
  });

  it("refuses to overwrite a secret that is already stored, and leaves it as it was", async () => {
    const { manager } = await loadedManager();
    let chosen = "";
    const imports = importer((id) => {
      chosen = id;
      return collection(id);
    });
    // The id is only known once the importer is asked; store the clashing secret right then.
    const racing: ImportsService = {
      normalize: async (source, id, target) => {
        const answer = await imports.normalize(source, id, target);
        await manager.secure.set(`yorl/${chosen}/imports/postman/t2`, "kept");
        return answer;
      },
    };
    await expect(importNewWorkspace({ kind: "path", path: "/x" }, manager, racing)).rejects.toThrow(
      IMPORT_MESSAGES.secretExists,
    );
    expect(await manager.secure.exists(`yorl/${chosen}/imports/postman/t1`)).toBe(false);
    expect(await manager.secure.get(`yorl/${chosen}/imports/postman/t2`)).toBe("kept");
  });

  it("takes back the secrets it stored when the project cannot be saved", async () => {
    const { manager } = await loadedManager();
    const failing: ImportPersistence = {
      secure: manager.secure,
      prepareImport: (project) => manager.prepareImport(project),
      saveProject: () => Promise.reject(new Error("Disk full.")),
    };
    const imports = importer(collection);
    await expect(importNewWorkspace({ kind: "path", path: "/x" }, failing, imports)).rejects.toThrow("Disk full.");
    const id = imports.calls[0]?.[1] as string;
    expect(await manager.secure.exists(`yorl/${id}/imports/postman/t1`)).toBe(false);
    expect(await manager.secure.exists(`yorl/${id}/imports/postman/t2`)).toBe(false);
  });
});

describe("importing an environment into the open workspace", () => {
  async function workspaceWithEnvironments(names: string[]) {
    const { manager, store } = await loadedManager();
    const base = store.workspaces[0]!;
    const workspace: Workspace = {
      ...base,
      environments: names.map((name, index) => ({ id: `e${index}`, name, variables: [] })),
    };
    const model = { ...store, workspaces: [workspace] };
    await manager.save(model);
    return { manager, model, workspace };
  }

  it("numbers a taken name, warns about it, unlocks its secrets and keeps the workspace as the user has it", async () => {
    const { manager, model, workspace } = await workspaceWithEnvironments(["Staging", "Staging (2)"]);
    const imports = importer((id) => environmentExport(id, " Staging "));
    // An edit the user made that the import must not undo.
    const open = { ...workspace, name: "Renamed meanwhile" };
    const result = await applyEnvironmentImport({ kind: "path", path: "/env.json" }, open, [], manager, imports);

    expect(imports.calls[0]?.slice(1)).toEqual([workspace.id, "environment"]);
    expect(result.environmentId).toBe("imported-env");
    expect(result.workspace.name).toBe("Renamed meanwhile");
    expect(result.workspace.environments.map((e) => e.name)).toEqual(["Staging", "Staging (2)", "Staging (3)"]);
    const imported = result.workspace.environments.at(-1)!;
    expect(imported.variables.find((v) => v.name === "password")).toMatchObject({ value: "s3cret", loaded: true });
    expect(result.report.diagnostics).toEqual([
      {
        severity: "warning",
        code: "duplicate-name",
        message: "Environment renamed to “Staging (3)” because its name already exists.",
        sourcePath: "#/name",
      },
    ]);
    expect(result.report.counts).toMatchObject({ environments: 1, variables: 2, secrets: 1 });

    // The model gets the environment appended to the workspace as it stands in the store.
    const applied = applyImportedEnvironment(model, result.workspace, result.environmentId);
    expect(applied.workspaces[0]!.environments.map((e) => e.name)).toEqual(["Staging", "Staging (2)", "Staging (3)"]);
    expect(applied.workspaces[0]!.name).toBe(workspace.name);
  });

  it("names an unnamed environment and adds no warning", async () => {
    const { manager, workspace } = await workspaceWithEnvironments([]);
    const result = await applyEnvironmentImport(
      { kind: "path", path: "/env.json" },
      workspace,
      [],
      manager,
      importer((id) => environmentExport(id, "  ")),
    );
    expect(result.workspace.environments.map((e) => e.name)).toEqual(["Imported environment"]);
    expect(result.report.diagnostics).toEqual([]);
  });

  it.each<[string, (id: string) => NormalizedImportResult, Variable[], string]>([
    ["a collection", collection, [], IMPORT_MESSAGES.notEnvironment],
    [
      "an answer for another workspace",
      () => environmentExport("other", "Staging"),
      [],
      IMPORT_MESSAGES.notEnvironment,
    ],
    [
      "a variable named like a global one",
      (id) => environmentExport(id, "Staging"),
      [global("base")],
      IMPORT_MESSAGES.environmentGlobalConflict,
    ],
  ])("refuses %s", async (_case, answer, globals, message) => {
    const { manager, workspace } = await workspaceWithEnvironments(["Staging"]);
    await expect(
      applyEnvironmentImport({ kind: "path", path: "/x" }, workspace, globals, manager, importer(answer)),
    ).rejects.toThrow(message);
    expect(await manager.secure.exists(`yorl/${workspace.id}/imports/postman/iv2`)).toBe(false);
  });
});

describe("import sources and reports", () => {
  it.each([
    ["  HTTPS://api.test/openapi.json  ", { kind: "url", url: "HTTPS://api.test/openapi.json" }],
    ["http://localhost:8080/openapi", { kind: "url", url: "http://localhost:8080/openapi" }],
    ["ftp://files.test/openapi.json", { kind: "path", path: "ftp://files.test/openapi.json" }],
    ["~/exports/collection.json", { kind: "path", path: "~/exports/collection.json" }],
    ["httpbin.json", { kind: "path", path: "httpbin.json" }],
  ])("reads %j as %j", (text, source) => {
    expect(importSourceFromText(text)).toEqual(source);
  });

  it("counts schemas of both kinds and integrations, and names an answer without adapter an import", () => {
    const report = summarizeImport({
      workspace: { id: "w" },
      resources: [
        { kind: "api-schema", id: "a" },
        { kind: "schema", id: "b" },
        { kind: "integration", id: "c" },
        { kind: "graphql", id: "d" },
        { kind: "extension", id: "e" },
      ],
      diagnostics: [],
      secrets: [],
    });
    expect(report.adapter).toBe("import");
    expect(report.counts).toEqual({
      http: 0,
      graphql: 1,
      environments: 0,
      folders: 0,
      schemas: 2,
      integrations: 1,
      variables: 0,
      secrets: 0,
    });
  });
});
