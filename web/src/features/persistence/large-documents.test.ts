import { describe, expect, it } from "vitest";
import { CommandError } from "@/lib/errors";
import type { RequestDocument, WorkspaceStore } from "@/model/workspace";
import { DesktopPersistenceBackend } from "./desktop-backend";
import { SAVE_TOO_LARGE } from "./messages";
import { DRAFT_FILE_GONE } from "@/features/workspaces/assemble";
import { utf8Length } from "@/lib/utf8-length";
import { COMMIT_BATCH_BYTES, batchCommit } from "./commit-batches";
import { desktopHost, renameDocument, savedRequest, workspaceWith } from "./testing";

const MIB = 1024 * 1024;

/** A saved request whose file holds a text body of about `mib` MiB, in lines as a person's JSON has. */
function largeRequest(name: string, mib: number): RequestDocument {
  const document = savedRequest(name, `https://large.test/${name}`);
  const line = `{"name": "${name}", "value": "${"x".repeat(100)}"},\n`;
  const text = line.repeat(Math.ceil((mib * MIB) / line.length));
  const request = { ...document.request, body: { ...document.request.body, type: "text" as const, text } };
  return { ...document, request, savedRequest: request };
}

/**
 * A project folder holding the given requests as files, with no local records: as another
 * program (or an earlier version of the file) leaves it, the way a start first meets it.
 */
async function projectOnDisk(documents: RequestDocument[]) {
  const host = desktopHost();
  const { manager } = host.manager();
  const loaded = await manager.load();
  await manager.save({ ...loaded, activeWorkspaceId: "team", workspaces: [workspaceWith("team", "Team", documents)] });
  host.native.records.delete("team");
  host.native.commitSizes.length = 0;
  return host;
}

const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const bodyOf = (store: WorkspaceStore, id: string) =>
  (store.workspaces.find((w) => w.id === "team")!.documents.find((d) => d.id === id) as RequestDocument).request.body
    .text;

describe("documents of 16 to 64 MiB", () => {
  it("load, save after an edit and load again; no commit carries more than the host takes", async () => {
    // One file above what an ordinary commit carries, and two that fit one alone but not together.
    const big = largeRequest("Big", 40);
    const first = largeRequest("First", 20);
    const second = largeRequest("Second", 20);
    const host = await projectOnDisk([big, first, second]);

    const page = host.manager();
    const loaded = await page.manager.load();
    expect(bodyOf(loaded, big.id)).toBe(big.request.body.text);
    // Nothing changed: the load's save writes nothing.
    expect(host.native.commitSizes).toEqual([]);

    // A rename of each rewrites the three files: the two of 20 MiB in commits of their own,
    // the one of 40 MiB alone, every commit within the host's limits.
    let edited = loaded.workspaces.find((w) => w.id === "team")!;
    for (const [document, name] of [
      [big, "Big renamed"],
      [first, "First renamed"],
      [second, "Second renamed"],
    ] as const)
      edited = renameDocument(edited, document.id, name);
    // And each shows another section of its editor, which its session record keeps.
    edited = {
      ...edited,
      documents: edited.documents.map((d) => ({ ...d, ui: { requestSection: "body" } }) as typeof d),
    };
    await page.manager.save({ ...loaded, workspaces: loaded.workspaces.map((w) => (w.id === "team" ? edited : w)) });
    expect(host.native.commitSizes.length).toBeGreaterThanOrEqual(3);
    for (const size of host.native.commitSizes) expect(size).toBeLessThanOrEqual(65 * MIB);
    expect(host.native.commitSizes.filter((size) => size > 32 * MIB)).toHaveLength(1);
    // The sessions hold no copy of the definitions above the size.
    const sessions = host.native.records.get("team")!.filter((r) => r.table === "document_session_state");
    expect(sessions).toHaveLength(3);
    for (const session of sessions) expect(utf8Length(JSON.stringify(session.value))).toBeLessThan(4096);

    // A second start reads what was written and writes nothing.
    host.native.commitSizes.length = 0;
    const again = await host.manager().manager.load();
    expect(
      teamOf(again)
        .documents.map((d) => d.name)
        .sort(),
    ).toEqual(["Big renamed", "First renamed", "Second renamed"]);
    expect(bodyOf(again, big.id)).toBe(big.request.body.text);
    expect(host.native.commitSizes).toEqual([]);
  }, 120_000);

  it("keeps the unsaved edits of a large request, and tells which document's changes no commit can hold", async () => {
    const big = largeRequest("Big draft", 30);
    const small = savedRequest("Small", "https://small.test/");
    const host = await projectOnDisk([big, small]);
    const page = host.manager();
    const loaded = await page.manager.load();
    const team = teamOf(loaded);
    // An edit of the large request, and a new request never saved whose text no commit can hold.
    const huge = { ...largeRequest("Huge new", 66), saved: false };
    const renamed = renameDocument(team, small.id, "Small renamed");
    const edited = {
      ...renamed,
      documents: [
        ...renamed.documents.map((d) =>
          d.id === big.id
            ? { ...(d as RequestDocument), request: { ...(d as RequestDocument).request, url: "https://edited.test/" } }
            : d,
        ),
        huge,
      ],
    };
    await expect(
      page.manager.save({ ...loaded, workspaces: loaded.workspaces.map((w) => (w.id === "team" ? edited : w)) }),
    ).rejects.toThrow(
      "The unsaved changes of “Huge new” in “Team” are too large to keep on this machine and were not stored. Save the document to its file to keep them; the other changes were saved.",
    );
    for (const size of host.native.commitSizes) expect(size).toBeLessThanOrEqual(65 * MIB);

    // The next start has the large request's edit over its saved side, and the rest.
    const stored = await host.manager().manager.load();
    const again = teamOf(stored);
    expect(again.documents.map((d) => d.name).sort()).toEqual(["Big draft", "Small renamed"]);
    const draft = again.documents.find((d) => d.id === big.id) as RequestDocument;
    expect(draft.request.url).toBe("https://edited.test/");
    expect(draft.savedRequest?.url).toBe(big.request.url);
    expect(draft.request.body.text).toBe(big.request.body.text);
  }, 120_000);

  it("keeps a draft whose large request changed on disk since over the file's version, as for any draft; one whose file is gone is named", async () => {
    const big = largeRequest("Big", 2);
    const host = await projectOnDisk([big]);
    const page = host.manager();
    const loaded = await page.manager.load();
    const team = teamOf(loaded);
    const edited = {
      ...team,
      documents: team.documents.map((d) =>
        d.id === big.id
          ? { ...(d as RequestDocument), request: { ...(d as RequestDocument).request, url: "https://edited.test/" } }
          : d,
      ),
    };
    await page.manager.save({ ...loaded, workspaces: loaded.workspaces.map((w) => (w.id === "team" ? edited : w)) });
    const files = host.native.projects.get("team")!;
    const path = Object.keys(files).find((p) => p.includes(big.id))!;
    await host.native.write(
      "team",
      path,
      files[path]!.content.replace("url: https://large.test/Big", "url: https://other.test/"),
    );
    const again = await host.manager().manager.load();
    expect(again.unavailableWorkspaces).toBeUndefined();
    const document = teamOf(again).documents.find((d) => d.id === big.id) as RequestDocument;
    expect(document.request.url).toBe("https://edited.test/");
    expect(document.savedRequest?.url).toBe("https://other.test/");
    expect(document.changedOnDisk).toEqual({ path });

    // Deleted while the application was closed: the edits are kept aside, by name, not dropped.
    await host.native.write("team", path, null);
    const gone = await host.manager().manager.load();
    expect(teamOf(gone).documents.some((d) => d.id === big.id)).toBe(false);
    expect(gone.setAsideRecords?.map((r) => [r.table, r.id, r.message])).toEqual([["drafts", big.id, DRAFT_FILE_GONE]]);
  }, 60_000);
});

describe("a save that fails after the load", () => {
  it("does not fail the load, and the next save tells the document and what to do in the user's words", async () => {
    const big = largeRequest("Big", 1);
    const host = await projectOnDisk([big]);
    // A session record of an earlier version of the file: the load's save writes it anew.
    host.native.records.set("team", [
      { table: "document_session_state", id: big.id, value: { ui: {}, definition: "yorl: 1\n", editor: {} } },
    ]);
    // A host that takes less than the page expects: its refusal is the command's own sentence.
    let refuse = true;
    const invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (command === "commit_project" && refuse)
        throw new CommandError("Command commit_project received more than 32 MiB of arguments", command);
      return host.native.invoke<T>(command, args);
    };
    const { manager } = host.manager(new DesktopPersistenceBackend(invoke, host.native.listen, null));
    const loaded = await manager.load();
    expect(teamOf(loaded).documents.map((d) => d.name)).toEqual(["Big"]);

    const failure = manager.save(loaded);
    await expect(failure).rejects.toThrow(
      "“Big” in “Team” could not be saved: the change is larger than one save can write. Make the document smaller (under 64 MiB), then save again.",
    );
    // Every other commit of the page tells the same in the user's words.
    await expect(
      manager.backend.saveResource("team", { path: "documents/x.yaml", content: "x", expectedRevision: null }),
    ).rejects.toThrow(SAVE_TOO_LARGE);
    // The same model saves once the host takes it.
    refuse = false;
    await manager.save(loaded);
    expect(host.native.records.get("team")?.some((r) => r.table === "document_session_state")).toBe(true);
  }, 60_000);
});

describe("cutting a save into commits", () => {
  it.each<[string, number[], number]>([
    ["small changes go as one commit", [1, 2, 3], 1],
    ["changes that fill more than one commit go as several", [20, 20, 20], 3],
    ["one file above a commit goes alone between the others", [1, 40, 1], 3],
  ])("%s", (_case, sizes, commits) => {
    const files = sizes.map((mib, i) => ({
      path: `documents/${i}.yaml`,
      content: "é".repeat((mib * MIB) / 2),
      expectedRevision: null,
    }));
    const { batches, tooLarge } = batchCommit("team", files, [{ table: "drafts", id: "d", value: { a: "b" } }]);
    expect(tooLarge).toEqual([]);
    expect(batches).toHaveLength(commits);
    expect(batches.flatMap((b) => b.files)).toEqual(files);
    // Records come with or after the last file.
    expect(batches.at(-1)!.records).toHaveLength(1);
    for (const batch of batches)
      if (batch.files.length > 1)
        expect(batch.files.reduce((n, f) => n + utf8Length(f.content ?? ""), 0)).toBeLessThan(COMMIT_BATCH_BYTES);
  });
});
