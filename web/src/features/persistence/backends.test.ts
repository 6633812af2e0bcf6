import { describe, expect, it } from "vitest";
import { sha256Hex } from "@/lib/digest";
import { LEGACY_INDEX_KEY, LEGACY_INDEX_DAMAGED, PROJECT_CHANGED } from "./browser-backend";
import { DesktopPersistenceBackend } from "./desktop-backend";
import { previewHost } from "./testing";

describe("browser preview backend", () => {
  it("refuses a stale revision and then leaves projects, records and the workspace list unchanged", async () => {
    const { backend: make } = previewHost();
    const backend = make();
    const files = await backend.commit(
      "w",
      [{ path: "yorl.yaml", content: "a", expectedRevision: null }],
      [{ table: "drafts", id: "d", value: 1 }],
    );
    expect(files["yorl.yaml"]).toEqual({ content: "a", revision: await sha256Hex("a") });

    for (const expectedRevision of [null, await sha256Hex("other")]) {
      await expect(
        backend.commit(
          "w",
          [{ path: "yorl.yaml", content: "b", expectedRevision }],
          [{ table: "drafts", id: "d", value: 2 }],
        ),
      ).rejects.toThrow(PROJECT_CHANGED);
    }
    await expect(backend.commit("x", [{ path: "new.yaml", content: "c", expectedRevision: "x" }], [])).rejects.toThrow(
      PROJECT_CHANGED,
    );
    const loaded = await backend.load();
    expect(loaded.workspaces).toEqual([{ id: "w", files, local: [{ table: "drafts", id: "d", value: 1 }] }]);
  });

  it("keeps global records out of the workspace list, and deletes a workspace's secrets but not those of a longer id", async () => {
    const host = previewHost();
    const backend = host.backend();
    await backend.writeGlobal([{ table: "workspace_local_state", id: "variables", value: [] }]);
    await backend.commit("a", [{ path: "yorl.yaml", content: "a", expectedRevision: null }], []);
    await host.storage.write(
      ["yorl/a/variables/v", "yorl/ab/variables/v", "yorl/a-b/variables/v"].map((key) => ({
        store: "secrets" as const,
        key,
        value: key,
      })),
    );
    let loaded = await backend.load();
    expect(loaded.workspaces.map((w) => w.id)).toEqual(["a"]);
    expect(loaded.global).toEqual([{ table: "workspace_local_state", id: "variables", value: [] }]);

    await backend.deleteWorkspace("a");
    loaded = await backend.load();
    expect(loaded.workspaces).toEqual([]);
    expect((await host.storage.keys("secrets")).sort()).toEqual(["yorl/a-b/variables/v", "yorl/ab/variables/v"]);
  });

  it("offers the legacy index until the migration finishes, then keeps it only as a sealed archive", async () => {
    const index = JSON.stringify({ activeWorkspaceId: "", workspaces: [] });
    const host = previewHost({ [LEGACY_INDEX_KEY]: index });
    const backend = host.backend();
    expect((await backend.load()).legacy).toEqual({ activeWorkspaceId: "", workspaces: [] });
    await backend.finishMigration();
    expect(host.localStorage.values.has(LEGACY_INDEX_KEY)).toBe(false);
    expect((await backend.load()).legacy).toBeNull();
    const archive = await host.storage.read("app", "legacy-archive");
    expect(await host.storage.unseal(archive, "legacy")).toBe(index);

    host.localStorage.values.set(LEGACY_INDEX_KEY, "{not json");
    await host.storage.write([{ store: "app", key: "migrated" }]);
    await expect(backend.load()).rejects.toThrow(LEGACY_INDEX_DAMAGED);
  });
});

describe("desktop backend", () => {
  it("merges commit answers into its file map, so a deleted path is created again with no expected revision", async () => {
    const calls: Array<[string, unknown]> = [];
    const answers: Record<string, unknown[]> = {
      load_project: [
        {
          id: "w",
          files: {
            "yorl.yaml": { content: "m", revision: "r1" },
            "documents/a.yaml": { content: "a", revision: "r2" },
          },
          local: [],
        },
      ],
      commit_project: [{ "documents/a.yaml": null }, { "documents/a.yaml": { content: "b", revision: "r3" } }],
    };
    const invoke = async <T>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return answers[command]!.shift() as T;
    };
    const backend = new DesktopPersistenceBackend(invoke, () => () => {});
    const snapshot = await backend.loadWorkspace("w");
    const afterDelete = await backend.deleteResource(
      "w",
      "documents/a.yaml",
      snapshot.files["documents/a.yaml"]!.revision,
    );
    expect(Object.keys(afterDelete)).toEqual(["yorl.yaml"]);
    const afterCreate = await backend.saveResource("w", {
      path: "documents/a.yaml",
      content: "b",
      expectedRevision: afterDelete["documents/a.yaml"]?.revision ?? null,
    });
    expect(afterCreate).toEqual({
      "yorl.yaml": { content: "m", revision: "r1" },
      "documents/a.yaml": { content: "b", revision: "r3" },
    });
    expect(calls.map(([command, args]) => [command, (args as { files?: unknown })?.files])).toEqual([
      ["load_project", undefined],
      ["commit_project", [{ path: "documents/a.yaml", content: null, expectedRevision: "r2" }]],
      ["commit_project", [{ path: "documents/a.yaml", content: "b", expectedRevision: null }]],
    ]);
  });
});
