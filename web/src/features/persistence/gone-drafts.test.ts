import { describe, expect, it } from "vitest";
import type { RequestDocument, Workspace, WorkspaceStore } from "@/model/workspace";
import { DRAFT_FILE_GONE, DRAFT_FILE_GONE_OPEN } from "@/features/workspaces";
import { desktopHost, savedRequest, workspaceWith } from "./testing";

/** A team workspace on a desktop host: "One" in folder "Api", "Two" at the top level, both saved. */
async function team() {
  const host = desktopHost();
  const first = host.manager().manager;
  const loaded = await first.load();
  const one = { ...savedRequest("One", "https://one.test/a"), folderId: "f-api" };
  const two = savedRequest("Two", "https://two.test/b");
  const workspace: Workspace = {
    ...workspaceWith("team", "Team", [one, two]),
    extraResources: [{ id: "f-api", name: "Api", kind: "folder" }],
  };
  await first.save({ ...loaded, activeWorkspaceId: "team", workspaces: [workspace] });
  const files = host.native.projects.get("team")!;
  const onePath = Object.keys(files).find((p) => p.includes(one.id))!;
  return { host, one, two, onePath };
}

/** The workspace with a request's URL edited and not saved. */
function drafted(workspace: Workspace, id: string, url: string): Workspace {
  return {
    ...workspace,
    documents: workspace.documents.map((d) =>
      d.id === id && d.kind === "http" ? { ...d, request: { ...d.request, url } } : d,
    ),
  };
}

const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;

describe("a file deleted under unsaved edits", () => {
  it("while open: the edits are stored aside, named, saying the file went while Yorl was open, and no save fails", async () => {
    const { host, one, onePath } = await team();
    const { manager } = host.manager();
    const loaded = await manager.load();
    // Edits typed after the last save: what is set aside is the workbench's, not the stored draft.
    await manager.save({ ...loaded, workspaces: [drafted(teamOf(loaded), one.id, "https://one.test/saved-draft")] });
    const edited = drafted(teamOf(loaded), one.id, "https://one.test/typed");
    const store = { ...loaded, workspaces: [edited] };

    await host.native.write("team", onePath, null);
    const reconciled = await manager.reconcileExternalChanges(store);
    const workspace = teamOf(reconciled);
    expect(workspace.documents.map((d) => d.name)).toEqual(["Two"]);
    expect(manager.setAsideRecords("team").map((r) => [r.label, r.message, r.keepsEdits])).toEqual([
      ["Unsaved changes of “One” in “Team”", DRAFT_FILE_GONE_OPEN, true],
    ]);
    // Saves go on: the record set aside is neither written over nor deleted, and no file comes back.
    await manager.save(reconciled);
    await manager.save({ ...reconciled, workspaces: [{ ...workspace, name: "Team" }] });
    expect(host.native.projects.get("team")![onePath]).toBeUndefined();
    const drafts = host.native.records.get("team")!.filter((r) => r.table === "drafts");
    expect(drafts.map((r) => r.id)).toEqual([`set-aside:${one.id}`]);
    expect(JSON.stringify(drafts[0]!.value)).toContain("https://one.test/typed");

    // The next start tells the same: the file went while Yorl was open.
    const later = host.manager().manager;
    const again = await later.load();
    expect(again.setAsideRecords?.map((r) => [r.label, r.message, r.keepsEdits])).toEqual([
      ["Unsaved changes of “One” in “Team”", DRAFT_FILE_GONE_OPEN, true],
    ]);

    // Kept as a new document: a new request file in the folder it stood in, holding the edits.
    const current = teamOf(again);
    const record = again.setAsideRecords![0]!;
    const kept = await later.keepAsNewDocument("team", record.table, record.id, () => current);
    expect(kept).not.toBeNull();
    const document = kept!.document as RequestDocument;
    expect(document).toMatchObject({
      name: "One",
      folderId: "f-api",
      saved: true,
      request: { url: "https://one.test/typed" },
    });
    expect(document.id).not.toBe(one.id);
    expect(kept!.workspace.ui.activeDocumentId).toBe(document.id);
    const files = host.native.projects.get("team")!;
    const newPath = Object.keys(files).find((p) => p.includes(document.id))!;
    expect(newPath.split("/").slice(0, -1)).toEqual(onePath.split("/").slice(0, -1));
    expect(files[newPath]!.content).toContain("https://one.test/typed");
    expect(later.setAsideRecords("team")).toEqual([]);
    expect(host.native.records.get("team")!.filter((r) => r.table === "drafts")).toEqual([]);

    // A third start finds the new document and nothing set aside.
    const third = await host.manager().manager.load();
    expect(third.setAsideRecords).toBeUndefined();
    expect(
      teamOf(third)
        .documents.map((d) => d.name)
        .sort(),
    ).toEqual(["One", "Two"]);
  });

  it("while closed: the load names the document, says the file went while Yorl was closed, and keeping its edits outside a deleted folder puts them at the top level", async () => {
    const { host, one, onePath } = await team();
    const first = host.manager().manager;
    const loaded = await first.load();
    const edited = drafted(teamOf(loaded), one.id, "https://one.test/closed");
    await first.save({ ...loaded, workspaces: [edited] });

    // The folder itself goes with the file.
    await host.native.write("team", onePath, null);
    await host.native.write("team", "documents/Api/.yorl-folder.yaml", null);

    const { manager } = host.manager();
    const again = await manager.load();
    expect(again.setAsideRecords?.map((r) => [r.label, r.message, r.keepsEdits])).toEqual([
      ["Unsaved changes of “One” in “Team”", DRAFT_FILE_GONE, true],
    ]);
    const current = teamOf(again);
    const record = again.setAsideRecords![0]!;
    const kept = await manager.keepAsNewDocument("team", record.table, record.id, () => current);
    expect(kept!.document).toMatchObject({ name: "One", request: { url: "https://one.test/closed" } });
    expect(kept!.document.folderId).toBeUndefined();
    const files = host.native.projects.get("team")!;
    const newPath = Object.keys(files).find((p) => p.includes(kept!.document.id))!;
    expect(newPath).toMatch(/^documents\/[^/]+$/);
    expect(files[newPath]!.content).toContain("https://one.test/closed");
    expect(manager.setAsideRecords("team")).toEqual([]);
  });

  it("while closed, putting the file back shows the edits again, as the sentence says", async () => {
    const { host, one, onePath } = await team();
    const first = host.manager().manager;
    const loaded = await first.load();
    await first.save({ ...loaded, workspaces: [drafted(teamOf(loaded), one.id, "https://one.test/back")] });
    const text = host.native.projects.get("team")![onePath]!.content;
    await host.native.write("team", onePath, null);
    expect((await host.manager().manager.load()).setAsideRecords?.[0]?.message).toBe(DRAFT_FILE_GONE);
    expect(DRAFT_FILE_GONE).toMatch(/putting the file back shows them again/);

    await host.native.write("team", onePath, text);
    const back = await host.manager().manager.load();
    expect(back.setAsideRecords).toBeUndefined();
    expect(teamOf(back).documents.find((d) => d.id === one.id)).toMatchObject({
      request: { url: "https://one.test/back" },
    });
  });

  it("a file the edits hold outlives the saves while they are set aside, and goes into the new document", async () => {
    const { host, one, onePath } = await team();
    const { manager } = host.manager();
    const loaded = await manager.load();
    const file = new File([new Uint8Array([1, 2, 3])], "payload.bin", { type: "application/octet-stream" });
    const edited: Workspace = {
      ...teamOf(loaded),
      documents: teamOf(loaded).documents.map((d) =>
        d.id === one.id && d.kind === "http"
          ? {
              ...d,
              request: {
                ...d.request,
                body: {
                  ...d.request.body,
                  type: "binary",
                  binary: { file, name: file.name, size: 3, mimeType: file.type },
                },
              },
            }
          : d,
      ),
    };
    await host.native.write("team", onePath, null);
    const reconciled = await manager.reconcileExternalChanges({ ...loaded, workspaces: [edited] });
    await manager.save(reconciled);
    await manager.save({ ...reconciled, workspaces: [{ ...teamOf(reconciled), description: "later" }] });

    const later = host.manager().manager;
    const again = await later.load();
    const record = again.setAsideRecords![0]!;
    const current = teamOf(again);
    const kept = await later.keepAsNewDocument("team", record.table, record.id, () => current);
    const body = (kept!.document as RequestDocument).request.body;
    expect(body.type).toBe("binary");
    expect(body.binary?.file?.size).toBe(3);
    // The new request's file names the file's bytes, saved beside it.
    const asset = Object.entries(host.native.projects.get("team")!).find(([p]) => p.startsWith("assets/"));
    expect(asset?.[1].content).toBe("AQID");
  });

  it("keeps nothing for a record that holds no such edits", async () => {
    const { host } = await team();
    await host.backend().writeLocal("team", [{ table: "workspace_local_state", id: "state", value: "garbage" }]);
    const { manager } = host.manager();
    const loaded = await manager.load();
    const record = loaded.setAsideRecords![0]!;
    expect(record.keepsEdits).toBeUndefined();
    const current = teamOf(loaded);
    expect(await manager.keepAsNewDocument("team", record.table, record.id, () => current)).toBeNull();
    expect(manager.setAsideRecords("team")).toHaveLength(1);
  });
});
