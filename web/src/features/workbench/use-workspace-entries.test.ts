import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { SetStateAction } from "react";
import { pathOf, previewHost, savedRequest, workspaceWith } from "@/features/persistence/testing";
import type { PersistenceBackend } from "@/features/persistence";
import type { WorkspaceStore } from "@/model/workspace";
import { MANIFEST_MISSING } from "@/features/workspaces";
import { useWorkspaceEntries } from "./use-workspace-entries";

/** Writes a file as another program would: straight into the project, with its current revision. */
async function editOnDisk(backend: PersistenceBackend, id: string, path: string, content: string | null) {
  const current = await backend.reloadResource(id, path);
  await backend.commit(id, [{ path, content, expectedRevision: current?.revision ?? null }], []);
}

describe("reopening a workspace that could not be opened", () => {
  it("lists it as the failed reload found it, naming the file now at fault or none", async () => {
    const host = previewHost();
    const first = host.manager().manager;
    const loaded = await first.load();
    const one = savedRequest("one", "https://one.test/");
    const two = savedRequest("two", "https://two.test/");
    await first.save({ ...loaded, workspaces: [...loaded.workspaces, workspaceWith("team", "Team", [one, two])] });

    const backend = host.backend();
    const files = (await backend.loadWorkspace("team")).files;
    const [onePath, twoPath] = [pathOf(files, one.id), pathOf(files, two.id)];
    const manifest = files["yorl.yaml"]!.content;
    await editOnDisk(backend, "team", onePath, "name: [unclosed\n");

    const { manager } = host.manager();
    let store: WorkspaceStore | null = await manager.load();
    expect(store.unavailableWorkspaces?.map((e) => [e.id, e.name, e.path])).toEqual([["team", "Team", onePath]]);
    const setStore = (update: SetStateAction<WorkspaceStore | null>) => {
      store = typeof update === "function" ? update(store) : update;
    };
    const { result } = renderHook(() =>
      useWorkspaceEntries(manager, { current: true }, { current: new Map() }, setStore, { current: null }),
    );
    const listed = () => store?.unavailableWorkspaces?.map((e) => [e.id, e.name, e.message, e.path]);

    // The first file mended and the second broken: the second is named.
    await editOnDisk(backend, "team", onePath, files[onePath]!.content);
    await editOnDisk(backend, "team", twoPath, "name: [unclosed\n");
    await expect(result.current.reloadWorkspace("team")).rejects.toThrow();
    expect(listed()?.map((entry) => entry[3])).toEqual([twoPath]);

    // Every file mended and the manifest gone: the sentence names no file, and no name is left.
    await editOnDisk(backend, "team", twoPath, files[twoPath]!.content);
    await editOnDisk(backend, "team", "yorl.yaml", null);
    await expect(result.current.reloadWorkspace("team")).rejects.toThrow(MANIFEST_MISSING);
    expect(listed()).toEqual([["team", "team", MANIFEST_MISSING, undefined]]);

    await editOnDisk(backend, "team", "yorl.yaml", manifest);
    await result.current.reloadWorkspace("team");
    expect(store.unavailableWorkspaces).toBeUndefined();
    expect(store.workspaces.find((w) => w.id === "team")?.documents).toHaveLength(2);
  });
});
