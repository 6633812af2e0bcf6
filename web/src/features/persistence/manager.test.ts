import { describe, expect, it, vi } from "vitest";
import { CommandError } from "@/lib/errors";
import { createDefaultAuth } from "@/model/auth-defaults";
import {
  cloneWithFiles,
  createSchemaConnectionDocument,
  settleFileChange,
  type RequestDocument,
  type SchemaDocument,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { sha256Hex } from "@/lib/digest";
import { BrowserHistoryStore, previewHistoryStorage, type HistoryEntry } from "@/model/history";
import { BrowserSecureStore } from "@/features/secure-store";
import { BrowserPersistenceBackend, LEGACY_INDEX_KEY } from "./browser-backend";
import { DesktopPersistenceBackend } from "./desktop-backend";
import type { PersistenceBackend } from "./backend";
import { PersistenceManager, STAND_IN_NAME } from "./manager";
import { PERSISTENCE_MESSAGES } from "./messages";
import { MANIFEST_MISSING } from "@/features/workspaces/layout";
import {
  NATIVE_CHANGED_EXTERNALLY,
  desktopHost,
  pathOf,
  previewHost,
  renameDocument,
  savedRequest,
  workspaceWith,
} from "./testing";

function spyAll(backend: BrowserPersistenceBackend) {
  return {
    commit: vi.spyOn(backend, "commit"),
    writeGlobal: vi.spyOn(backend, "writeGlobal"),
    setActiveWorkspace: vi.spyOn(backend, "setActiveWorkspace"),
  };
}

/** Writes a file as another program would: straight into the project, with its current revision. */
async function editOnDisk(
  backend: PersistenceBackend,
  id: string,
  path: string,
  edit: (text: string) => string | null,
) {
  const current = await backend.reloadResource(id, path);
  const content = edit(current?.content ?? "");
  await backend.commit(id, [{ path, content, expectedRevision: current?.revision ?? null }], []);
}

/** What the tests use of a host: new pages' backends and managers over one storage. */
interface Host {
  backend(): PersistenceBackend;
  manager(): { backend: PersistenceBackend; manager: PersistenceManager };
}

const HOSTS: Array<[string, () => Host]> = [
  ["browser preview", () => previewHost()],
  ["desktop", () => desktopHost()],
];

/** A store with one workspace "team" of two saved requests, saved once by a first page. */
async function teamOnDisk<T extends Host = ReturnType<typeof previewHost>>(host: T = previewHost() as unknown as T) {
  const one = savedRequest("One", "https://one.test/a");
  const two = savedRequest("Two", "https://two.test/b");
  const { manager } = host.manager();
  const loaded = await manager.load();
  const store: WorkspaceStore = {
    ...loaded,
    activeWorkspaceId: "team",
    workspaces: [workspaceWith("team", "Team", [one, two])],
  };
  await manager.save(store);
  const files = (await host.backend().loadWorkspace("team")).files;
  return { host, one, two, files };
}

/** The workspace with a request's URL changed and left unsaved. */
function draftedWithUrl(workspace: Workspace, id: string, url: string): Workspace {
  return {
    ...workspace,
    documents: workspace.documents.map((d) =>
      d.id === id && (d.kind === "http" || d.kind === "graphql") ? { ...d, request: { ...d.request, url } } : d,
    ),
  };
}

/** The workspace with a request's URL changed and saved, as Ctrl+S leaves it. */
function savedWithUrl(workspace: Workspace, id: string, url: string): Workspace {
  return {
    ...workspace,
    documents: workspace.documents.map((d) => {
      if (d.id !== id || (d.kind !== "http" && d.kind !== "graphql")) return d;
      const request = { ...d.request, url };
      return { ...d, request, savedRequest: request };
    }),
  };
}

const documentOf = (workspace: Workspace, id: string) =>
  workspace.documents.find((d) => d.id === id) as RequestDocument | undefined;

describe("loading and saving", () => {
  it("starts with a Personal workspace, and a save that changes nothing makes no backend call, also after a restart", async () => {
    const host = previewHost();
    const first = host.manager();
    const loaded = await first.manager.load();
    expect(loaded.workspaces.map((w) => [w.id, w.name])).toEqual([["personal", "Personal"]]);
    expect(loaded.activeWorkspaceId).toBe("personal");
    expect(Object.keys((await host.backend().loadWorkspace("personal")).files)).toEqual(["yorl.yaml"]);

    const calls = spyAll(first.backend);
    // An equal copy, not the very value: the comparison has to find that nothing differs.
    await first.manager.save({ ...loaded, workspaces: loaded.workspaces.map((w) => cloneWithFiles(w)) });
    expect(calls.commit).not.toHaveBeenCalled();
    expect(calls.writeGlobal).not.toHaveBeenCalled();
    expect(calls.setActiveWorkspace).not.toHaveBeenCalled();

    const second = host.manager();
    const secondCalls = spyAll(second.backend);
    const reloaded = await second.manager.load();
    expect(reloaded.workspaces.map((w) => w.id)).toEqual(["personal"]);
    expect(reloaded.workspaces[0]!.documents.map((d) => d.id)).toEqual(
      loaded.workspaces[0]!.documents.map((d) => d.id),
    );
    expect(secondCalls.commit).not.toHaveBeenCalled();
    await second.manager.save(reloaded);
    expect(secondCalls.commit).not.toHaveBeenCalled();
  });

  it("loads every workspace even when the history cannot prune", async () => {
    const { host } = await teamOnDisk();
    const { manager, backend } = host.manager();
    vi.spyOn(backend.history, "latestExecutions").mockResolvedValue([]);
    const prune = vi
      .spyOn(backend.history, "prune")
      .mockRejectedValue(new CommandError("History database operation failed", "request_history"));
    const loaded = await manager.load();
    expect(loaded.workspaces.map((w) => w.id).sort()).toEqual(["personal", "team"]);
    // Retention is queued once the load has answered.
    await vi.waitFor(() => expect(prune).toHaveBeenCalledTimes(2));
  });

  it("opens each workspace from what the load read, with the latest response of each request from the history it keeps", async () => {
    const DAY = 86_400_000;
    const clock = { now: Date.UTC(2026, 5, 1) };
    const { host, one, two } = await teamOnDisk();
    const history = () => new BrowserHistoryStore(previewHistoryStorage(host.storage), () => clock.now);
    const response = (text: string, at: number) => ({
      url: "https://one.test/a",
      status: 200,
      statusText: "OK",
      headers: [],
      bodyBase64: btoa(text),
      text,
      size: text.length,
      durationMs: 3,
      timeline: { startedAtMs: at },
    });
    const entry = (id: string, documentId: string, daysAgo: number, pinned = false): HistoryEntry => {
      const at = clock.now - daysAgo * DAY;
      return {
        version: 1,
        id,
        documentId,
        name: "",
        kind: "http",
        method: "GET",
        url: "https://one.test/a",
        startedAt: at,
        status: 200,
        outcome: "response",
        pinned,
        editor: null,
        response: response(id, at),
        error: "",
        files: {},
      };
    };
    // Expired: the newest run of "One" and the only run of "Two"; kept: a pinned older run of
    // "One", which becomes its latest once the expired one is gone.
    const seed = new BrowserHistoryStore(previewHistoryStorage(host.storage), () => clock.now - 60 * DAY);
    for (const e of [
      entry("pinned-one", one.id, 50, true),
      entry("expired-one", one.id, 40),
      entry("expired-two", two.id, 35),
    ])
      await seed.append("team", e);
    await seed.pin("team", "pinned-one", true);

    const backend = new BrowserPersistenceBackend(host.storage, host.localStorage, history());
    const manager = new PersistenceManager(backend, new BrowserSecureStore(host.storage));
    const loaded = await manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    const latest = (id: string) => (documentOf(team, id)?.lastResponse as { text?: string } | null)?.text ?? null;
    expect([latest(one.id), latest(two.id)]).toEqual(["pinned-one", null]);
    expect((await backend.history.list("team", {})).items.map((item) => item.id)).toEqual(["pinned-one"]);
  });

  it("renaming one request rewrites only its file, under its old name, and comments elsewhere survive", async () => {
    const { host, one, two, files } = await teamOnDisk();
    const onePath = pathOf(files, one.id);
    const twoPath = pathOf(files, two.id);
    // Another program comments the manifest and the second request.
    const writer = host.backend();
    await editOnDisk(writer, "team", "yorl.yaml", (text) => `# shared settings\n${text}`);
    await editOnDisk(writer, "team", twoPath, (text) => `${text}# keep me\n`);

    const { manager, backend } = host.manager();
    const loaded = await manager.load();
    const commit = vi.spyOn(backend, "commit");
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    await manager.save({
      ...loaded,
      workspaces: loaded.workspaces.map((w) => (w === team ? renameDocument(team, one.id, "One renamed") : w)),
    });

    expect(commit).toHaveBeenCalledTimes(1);
    const [, changes] = commit.mock.calls[0]!;
    expect(changes.map((c) => c.path)).toEqual([onePath]);
    const before = files[onePath]!;
    expect(changes[0]!.expectedRevision).toBe(before.revision);
    const after = (await host.backend().loadWorkspace("team")).files;
    expect(after[onePath]!.content).toContain("name: One renamed");
    expect(after[twoPath]!.content.endsWith("# keep me\n")).toBe(true);
    expect(after["yorl.yaml"]!.content.startsWith("# shared settings\n")).toBe(true);
  });

  it("migrates the legacy index once, and refuses legacy data that changed after the migration started", async () => {
    const legacyWorkspace = JSON.parse(
      JSON.stringify(workspaceWith("old", "Old", [savedRequest("Legacy", "https://old.test/")])),
    );
    const index = { activeWorkspaceId: "old", workspaces: [legacyWorkspace] };
    const host = previewHost({ [LEGACY_INDEX_KEY]: JSON.stringify(index) });
    const loaded = await host.manager().manager.load();
    expect(loaded.activeWorkspaceId).toBe("old");
    expect(loaded.workspaces.map((w) => w.id)).toEqual(["old"]);
    expect(host.localStorage.values.has(LEGACY_INDEX_KEY)).toBe(false);
    const local = await host.backend().readLocal("old");
    expect(local.find((r) => r.id === "legacy-source")?.value).toBe(await sha256Hex(JSON.stringify(legacyWorkspace)));

    const again = await host.manager().manager.load();
    expect(again.workspaces.map((w) => w.documents.filter((d) => d.saved).map((d) => d.name))).toEqual([["Legacy"]]);

    // The same workspace offered again with other contents: both versions stay.
    const changed = { activeWorkspaceId: "old", workspaces: [{ ...legacyWorkspace, name: "Old, edited" }] };
    host.localStorage.values.set(LEGACY_INDEX_KEY, JSON.stringify(changed));
    await host.storage.write([{ store: "app", key: "migrated" }]);
    await expect(host.manager().manager.load()).rejects.toThrow(PERSISTENCE_MESSAGES.legacyChanged);
    host.localStorage.values.set(LEGACY_INDEX_KEY, JSON.stringify({ workspaces: "none" }));
    await expect(host.manager().manager.load()).rejects.toThrow(PERSISTENCE_MESSAGES.legacyDamaged);
  });

  it("retires a legacy index that held workspaces once, after the save has written its active workspace", async () => {
    const legacyWorkspace = JSON.parse(JSON.stringify(workspaceWith("old", "Old", [])));
    const host = previewHost({
      [LEGACY_INDEX_KEY]: JSON.stringify({ activeWorkspaceId: "old", workspaces: [legacyWorkspace] }),
    });
    const { manager, backend } = host.manager();
    const active = vi.spyOn(backend, "setActiveWorkspace");
    const finish = vi.spyOn(backend, "finishMigration");
    await manager.load();
    expect(active).toHaveBeenCalledWith("old");
    expect(finish).toHaveBeenCalledTimes(1);
    expect(active.mock.invocationCallOrder[0]!).toBeLessThan(finish.mock.invocationCallOrder[0]!);
  });

  it("keeps an attachment in assets once no request uses it", async () => {
    const host = previewHost();
    const { manager } = host.manager();
    const loaded = await manager.load();
    const file = new File([new Uint8Array([1, 2, 3])], "payload.bin", {
      type: "application/octet-stream",
      lastModified: 1,
    });
    const upload = savedRequest("Upload", "https://upload.test/");
    const request = {
      ...upload.request,
      body: {
        ...upload.request.body,
        type: "binary" as const,
        binary: { file, name: file.name, size: file.size, mimeType: file.type },
      },
    };
    const workspace = workspaceWith("files", "Files", [{ ...upload, request, savedRequest: request }]);
    await manager.save({ ...loaded, workspaces: [workspace] });
    const asset = `assets/${await sha256Hex(new Uint8Array([1, 2, 3]))}.bin`;
    expect((await host.backend().loadWorkspace("files")).files[asset]?.content).toBe("AQID");

    const plain = { ...upload.request, body: { ...upload.request.body, type: "none" as const } };
    await manager.save({
      ...loaded,
      workspaces: [workspaceWith("files", "Files", [{ ...upload, request: plain, savedRequest: plain }])],
    });
    const files = (await host.backend().loadWorkspace("files")).files;
    expect(files[pathOf(files, upload.id)]!.content).not.toContain("binary");
    expect(files[asset]?.content).toBe("AQID");
  });

  it("skips a workspace deleted while its save waits in the queue, and a failed save retries the same differences", async () => {
    const { host, one } = await teamOnDisk();
    const { manager, backend } = host.manager();
    const loaded = await manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    const renamed = { ...loaded, workspaces: [renameDocument(team, one.id, "Gone")] };

    const refusal = new Error("Cannot save browser preview storage");
    const commit = vi.spyOn(backend, "commit").mockRejectedValueOnce(refusal);
    await expect(manager.save(renamed)).rejects.toBe(refusal);
    const retried = manager.save(renamed);
    await expect(retried).resolves.toBeUndefined();
    expect(commit.mock.calls[1]![1]).toEqual(commit.mock.calls[0]![1]);

    const later = manager.save({ ...renamed, workspaces: [renameDocument(team, one.id, "Again")] });
    const deletion = manager.deleteWorkspace("team");
    await later;
    await deletion;
    expect(commit).toHaveBeenCalledTimes(2);
    expect((await host.backend().load()).workspaces.map((w) => w.id)).toEqual(["personal"]);
  });
});

describe.each(HOSTS)("reconciling outside changes over the %s backend", (_, makeHost) => {
  type Case = {
    name: string;
    local?: (workspace: Workspace, one: RequestDocument, two: RequestDocument) => Workspace;
    disk: (backend: PersistenceBackend, paths: { one: string; two: string }) => Promise<void>;
    check?: (workspace: Workspace, one: RequestDocument, two: RequestDocument) => void;
    files?: (files: Record<string, { content: string }>, paths: { one: string; two: string }) => void;
    error?: string;
  };
  const cases: Case[] = [
    {
      name: "a disk-only edit is taken over",
      disk: (backend, { one }) =>
        editOnDisk(backend, "team", one, (t) => t.replace("https://one.test/a", "https://one.test/disk")),
      check: (workspace, one) => expect(documentOf(workspace, one.id)!.request.url).toBe("https://one.test/disk"),
      files: (files, { one }) => expect(files[one]!.content).toContain("https://one.test/disk"),
    },
    {
      name: "a local-only edit is written at the next save, beside the disk's edit of another file",
      local: (workspace, one) => renameDocument(workspace, one.id, "One, local"),
      disk: (backend, { two }) => editOnDisk(backend, "team", two, (t) => `${t}# edited outside\n`),
      check: (workspace, one, two) => {
        expect(documentOf(workspace, one.id)!.name).toBe("One, local");
        expect(documentOf(workspace, two.id)!.name).toBe("Two");
      },
      files: (files, { one, two }) => {
        expect(files[one]!.content).toContain("name: One, local");
        expect(files[two]!.content.endsWith("# edited outside\n")).toBe(true);
      },
    },
    {
      name: "a request saved here and changed on disk keeps this side as unsaved edits over the file's version",
      local: (workspace, one) => savedWithUrl(workspace, one.id, "https://one.test/local"),
      disk: (backend, { one }) =>
        editOnDisk(backend, "team", one, (t) => t.replace("https://one.test/a", "https://one.test/disk")),
      check: (workspace, one) => {
        const document = documentOf(workspace, one.id)!;
        expect(document).toMatchObject({
          request: { url: "https://one.test/local" },
          savedRequest: { url: "https://one.test/disk" },
        });
        expect(document.changedOnDisk?.path).toMatch(/^documents\//);
      },
      // The file stays as the other program wrote it until the user chooses.
      files: (files, { one }) => expect(files[one]!.content).toContain("https://one.test/disk"),
    },
    {
      name: "an unsaved edit of a request changed on disk stays over the file's version",
      local: (workspace, one) => draftedWithUrl(workspace, one.id, "https://one.test/draft"),
      disk: (backend, { one }) =>
        editOnDisk(backend, "team", one, (t) => t.replace("https://one.test/a", "https://one.test/disk")),
      check: (workspace, one) =>
        expect(documentOf(workspace, one.id)).toMatchObject({
          request: { url: "https://one.test/draft" },
          savedRequest: { url: "https://one.test/disk" },
          changedOnDisk: {},
        }),
      files: (files, { one }) => expect(files[one]!.content).toContain("https://one.test/disk"),
    },
    {
      name: "a disk deletion of a request with a working copy conflicts",
      local: (workspace, one) => draftedWithUrl(workspace, one.id, "https://one.test/draft"),
      disk: (backend, { one }) => editOnDisk(backend, "team", one, () => null),
      error: PERSISTENCE_MESSAGES.deletionConflict,
    },
  ];

  it.each(cases)("$name", async ({ local, disk, check, files, error }) => {
    const { host, one, two, files: written } = await teamOnDisk(makeHost());
    const paths = { one: pathOf(written, one.id), two: pathOf(written, two.id) };
    const { manager } = host.manager();
    const loaded = await manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    const edited = local ? local(team, one, two) : team;
    const store = { ...loaded, workspaces: loaded.workspaces.map((w) => (w === team ? edited : w)) };
    if (local) expect(edited).not.toBe(team);

    await disk(host.backend(), paths);
    if (error) {
      await expect(manager.reconcileExternalChanges(store)).rejects.toThrow(error);
      return;
    }
    const reconciled = await manager.reconcileExternalChanges(store);
    expect(reconciled).not.toBe(store);
    const workspace = reconciled.workspaces.find((w) => w.id === "team")!;
    check?.(workspace, one, two);
    await manager.save(reconciled);
    files?.((await host.backend().loadWorkspace("team")).files, paths);
  });

  it("keeps the draft when a disk deletion conflicts, and finds nothing to merge in its own writes", async () => {
    const { host, one, files } = await teamOnDisk(makeHost());
    const { manager } = host.manager();
    const loaded = await manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    const draft = {
      ...team,
      documents: team.documents.map((d) =>
        d.id === one.id && d.kind === "http" ? { ...d, request: { ...d.request, url: "https://one.test/draft" } } : d,
      ),
    };
    const store = { ...loaded, workspaces: [draft] };
    await manager.save(store);
    expect(await manager.reconcileWorkspace("team", ["*"], draft)).toBeNull();

    await editOnDisk(host.backend(), "team", pathOf(files, one.id), () => null);
    // The sentence names the document and its file.
    await expect(manager.reconcileWorkspace("team", [pathOf(files, one.id)], draft)).rejects.toThrow(
      `${PERSISTENCE_MESSAGES.deletionConflict}: “One” (${pathOf(files, one.id)}) has unsaved edits`,
    );
    const drafts = (await host.backend().readLocal("team")).filter((r) => r.table === "drafts").map((r) => r.id);
    expect(drafts).toContain(one.id);
  });

  /** A loaded second page over the team workspace, with helpers to build stores from it. */
  async function loadedTeam() {
    const { host, one, two, files } = await teamOnDisk(makeHost());
    const paths = { one: pathOf(files, one.id), two: pathOf(files, two.id) };
    const { manager } = host.manager();
    const loaded = await manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    const storeWith = (workspace: Workspace) => ({ ...loaded, workspaces: [workspace] });
    const disk = async () => (await host.backend().loadWorkspace("team")).files;
    return { host, one, two, paths, manager, team, storeWith, disk };
  }

  const diskUrl = (text: string) => text.replace("https://one.test/a", "https://one.test/disk");

  it("writes neither side over the other until the user chooses, then writes the one chosen", async () => {
    const { host, one, paths, manager, team, storeWith, disk } = await loadedTeam();
    const local = savedWithUrl(team, one.id, "https://one.test/local");
    await editOnDisk(host.backend(), "team", paths.one, diskUrl);
    const reconciled = await manager.reconcileWorkspace("team", [paths.one], local);
    // A save of the model as it was before the reconciliation reached it writes nothing over the file.
    await manager.save(storeWith(local));
    expect((await disk())[paths.one]!.content).toContain("https://one.test/disk");
    await manager.save(storeWith(reconciled!));
    expect((await disk())[paths.one]!.content).toContain("https://one.test/disk");

    // Kept and saved, the edits are written over the file's version.
    const kept = settleFileChange(reconciled!, one.id, "keep");
    const saved = {
      ...kept,
      documents: kept.documents.map((d) =>
        d.id === one.id && d.kind === "http" ? { ...d, savedRequest: d.request } : d,
      ),
    };
    await manager.save(storeWith(saved));
    expect((await disk())[paths.one]!.content).toContain("https://one.test/local");
  });

  it("a save refused because the file changed names the document and its file, and Reload and retry leads to the choice", async () => {
    const { host, one, paths, manager, team, storeWith, disk } = await loadedTeam();
    await editOnDisk(host.backend(), "team", paths.one, diskUrl);
    const local = savedWithUrl(team, one.id, "https://one.test/local");
    await expect(manager.save(storeWith(local))).rejects.toThrow(
      `“One” (${paths.one}) changed on disk since it was read, so nothing was written over it.`,
    );
    const reconciled = await manager.reconcileExternalChanges(storeWith(local));
    const document = documentOf(reconciled.workspaces[0]!, one.id)!;
    expect(document).toMatchObject({
      request: { url: "https://one.test/local" },
      savedRequest: { url: "https://one.test/disk" },
      changedOnDisk: { path: paths.one },
    });
    // The rest saves; the file stays as the other program wrote it until the user chooses.
    await manager.save(reconciled);
    expect((await disk())[paths.one]!.content).toContain("https://one.test/disk");
  });

  it("rebases a save built before the reconciled workspace reached the store", async () => {
    const { host, one, two, paths, manager, team, storeWith, disk } = await loadedTeam();
    await editOnDisk(host.backend(), "team", paths.one, diskUrl);
    const reconciled = await manager.reconcileWorkspace("team", [paths.one], team);
    expect(documentOf(reconciled!, one.id)!.request.url).toBe("https://one.test/disk");
    // Made from the model as it was before the merge, with an edit of the other request.
    await manager.save(storeWith(renameDocument(team, two.id, "Two, typed")));
    const files = await disk();
    expect(files[paths.one]!.content).toContain("https://one.test/disk");
    expect(files[paths.two]!.content).toContain("name: Two, typed");
    // Once the store holds the merged value, saves go on as usual.
    await manager.save(storeWith(renameDocument(reconciled!, one.id, "One, later")));
    expect((await disk())[paths.one]!.content).toMatch(/name: One, later[\s\S]*https:\/\/one.test\/disk/);
  });

  it("merges edits made while a reconciliation runs instead of replacing them", async () => {
    const { host, one, two, paths, manager, team, storeWith } = await loadedTeam();
    await editOnDisk(host.backend(), "team", paths.one, diskUrl);
    const typed = storeWith(renameDocument(team, two.id, "Two, typed"));
    let reads = 0;
    // The first look sees the model as it was; every later one sees the edit typed meanwhile.
    const current = () => (reads++ === 0 ? storeWith(team) : typed);
    const reconciled = await manager.reconcileExternalChanges(storeWith(team), current);
    const workspace = reconciled.workspaces.find((w) => w.id === "team")!;
    expect(documentOf(workspace, one.id)!.request.url).toBe("https://one.test/disk");
    expect(documentOf(workspace, two.id)!.name).toBe("Two, typed");
  });
});

describe.each(HOSTS)("a workspace that cannot be opened, over the %s backend", (_, makeHost) => {
  it("is set aside with its sentence while the others load, and can be reloaded once mended or deleted", async () => {
    const host = makeHost();
    const { manager } = host.manager();
    const loaded = await manager.load();
    const requests = Object.fromEntries(
      ["team", "bare", "broken", "drafted"].map((id) => [id, savedRequest(`${id} request`, `https://${id}.test/`)]),
    );
    const workspaces = Object.entries(requests).map(([id, request]) => workspaceWith(id, `${id} name`, [request]));
    // "drafted" keeps an unsaved edit of its saved request, which is stored beside the file.
    const drafted = workspaces[3]!;
    workspaces[3] = {
      ...drafted,
      documents: drafted.documents.map((d) =>
        d.kind === "http" ? { ...d, request: { ...d.request, url: "https://drafted.test/edited" } } : d,
      ),
    };
    await manager.save({ ...loaded, activeWorkspaceId: "team", workspaces });

    const backend = host.backend();
    const manifest = (await backend.loadWorkspace("bare")).files["yorl.yaml"]!.content;
    await editOnDisk(backend, "bare", "yorl.yaml", () => null);
    const brokenPath = pathOf((await backend.loadWorkspace("broken")).files, requests.broken!.id);
    await editOnDisk(backend, "broken", brokenPath, () => "name: [unclosed\n");
    const draftedPath = pathOf((await backend.loadWorkspace("drafted")).files, requests.drafted!.id);
    await editOnDisk(backend, "drafted", draftedPath, (text) =>
      text
        .replace("drafted request", "renamed outside")
        .replace("https://drafted.test/", "https://drafted.test/outside"),
    );

    const page = host.manager();
    const reloaded = await page.manager.load();
    // A draft whose file changed on disk keeps no workspace closed: it stays as unsaved edits
    // over the file's version, which names the file.
    expect(reloaded.workspaces.map((w) => w.id).sort()).toEqual(["drafted", "personal", "team"]);
    const draftedDocument = reloaded.workspaces.find((w) => w.id === "drafted")!.documents[0] as RequestDocument;
    expect(draftedDocument).toMatchObject({
      name: "renamed outside",
      request: { url: "https://drafted.test/edited" },
      savedRequest: { url: "https://drafted.test/outside" },
      changedOnDisk: { path: draftedPath },
    });
    expect(reloaded.activeWorkspaceId).toBe("team");
    const entries = reloaded.unavailableWorkspaces ?? [];
    expect(entries.map((e) => [e.id, e.name])).toEqual([
      ["bare", "bare"],
      ["broken", "broken name"],
    ]);
    expect(entries[0]!.message).toBe(MANIFEST_MISSING);
    expect(entries[1]!.message).not.toBe("");
    // The file that keeps a workspace closed is named with its sentence.
    expect(entries.map((e) => e.path)).toEqual([undefined, brokenPath]);

    // Saving the loaded model writes nothing into the folders that were set aside.
    const before = await host.backend().loadWorkspace("broken");
    await page.manager.save(reloaded);
    expect((await host.backend().loadWorkspace("broken")).files).toEqual(before.files);

    // Still missing: the reload answers why; once the manifest is back it opens with its request.
    await expect(page.manager.reloadWorkspace("bare")).rejects.toThrow(MANIFEST_MISSING);
    await editOnDisk(host.backend(), "bare", "yorl.yaml", () => manifest);
    const bare = await page.manager.reloadWorkspace("bare");
    expect(bare.documents.map((d) => d.name)).toEqual(["bare request"]);

    await page.manager.deleteWorkspace("broken");
    const after = await host.manager().manager.load();
    expect(after.workspaces.map((w) => w.id).sort()).toEqual(["bare", "drafted", "personal", "team"]);
    expect(after.unavailableWorkspaces).toBeUndefined();
  });

  it("never gives the fresh Personal workspace the id of one that is set aside", async () => {
    const host = makeHost();
    const { manager } = host.manager();
    await manager.load();
    await editOnDisk(host.backend(), "personal", "yorl.yaml", () => null);
    await editOnDisk(host.backend(), "personal", "documents/stray.yaml", () => "name: stray\n");
    const reloaded = await host.manager().manager.load();
    expect(reloaded.unavailableWorkspaces?.map((e) => e.id)).toEqual(["personal"]);
    expect(reloaded.workspaces).toHaveLength(1);
    // A stand-in, named as one and kept apart: nothing of it is written until the user changes it.
    const standIn = reloaded.workspaces[0]!;
    expect(standIn.name).toBe(STAND_IN_NAME);
    expect(standIn.id).not.toBe("personal");
    expect(reloaded.standInWorkspaceId).toBe(standIn.id);
    expect((await host.backend().load()).workspaces.map((w) => w.id)).not.toContain(standIn.id);
    expect(Object.keys((await host.backend().loadWorkspace("personal")).files)).toEqual(["documents/stray.yaml"]);
    // It stays the stored active workspace until the user switches.
    expect((await host.backend().load()).activeWorkspaceId).toBe("personal");
  });
});

describe("a workspace the desktop cannot open", () => {
  it.each([
    ["no manifest it could read", undefined, "outside"],
    ["the name its manifest gives", "Team API", "Team API"],
  ])("comes from the native answer with its sentence, named by %s", async (_what, name, shown) => {
    const host = desktopHost();
    await host.manager().manager.load();
    host.native.unavailable.set("outside", "Project directory does not exist");
    if (name) host.native.unavailableNames.set("outside", name);
    const loaded = await host.manager().manager.load();
    expect(loaded.workspaces.map((w) => w.id)).toEqual(["personal"]);
    expect(loaded.unavailableWorkspaces).toEqual([
      { id: "outside", name: shown, message: "Project directory does not exist" },
    ]);
  });
});

describe("what a desktop load waits for", () => {
  /** A page's backend over the host's commands, with the history command, recording what it sends. */
  function recording(host: ReturnType<typeof desktopHost>, hold?: string) {
    const sent: string[] = [];
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      sent.push(command);
      if (command === "request_history") return null as T;
      if (command === hold) await held;
      return host.native.invoke<T>(command, args);
    };
    const backend = new DesktopPersistenceBackend(invoke, host.native.listen);
    return { sent, release, ...host.manager(backend) };
  }

  it("reads each workspace once, and sends the migration's end beside the save of a fresh start only", async () => {
    const host = desktopHost();
    const fresh = recording(host, "commit_project");
    const loading = fresh.manager.load();
    await vi.waitFor(() => expect(fresh.sent).toContain("commit_project"));
    // The fresh workspace's commit is still unanswered: nothing of the migration waits for it.
    expect(fresh.sent.toSorted()).toEqual(["commit_project", "finish_legacy_migration", "load_persistence"]);
    fresh.release();
    expect((await loading).workspaces.map((w) => w.id)).toEqual(["personal"]);
    expect(fresh.sent.slice(3)).toEqual(["set_local_active_workspace"]);

    const again = recording(host);
    await again.manager.load();
    // The load's answer is what the workspace opens from; retention is housekeeping after it.
    // Nor is the migration's end sent again once the host has recorded it.
    expect(again.sent).toEqual(["load_persistence", "request_history"]);
  });

  it("hands the model out before its save, which starts once the promise answered for it settles", async () => {
    const host = desktopHost();
    const fresh = recording(host);
    let shown: WorkspaceStore | undefined;
    let painted: () => void = () => {};
    const loading = fresh.manager.load((store) => {
      shown = store;
      return new Promise<void>((resolve) => (painted = resolve));
    });
    await vi.waitFor(() => expect(shown?.workspaces.map((w) => w.id)).toEqual(["personal"]));
    let settled = false;
    void loading.then(() => (settled = true));
    // A save asked for meanwhile takes its turn after the load's own.
    const later = fresh.manager.save({
      ...shown!,
      workspaces: shown!.workspaces.map((w) => ({ ...w, name: "Renamed" })),
    });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fresh.sent).not.toContain("commit_project");
    expect(settled).toBe(false);
    painted();
    expect(await loading).toBe(shown);
    await later;
    expect(fresh.sent.filter((command) => command === "commit_project")).toHaveLength(2);
    const reread = recording(host);
    expect((await reread.manager.load()).workspaces.map((w) => w.name)).toEqual(["Renamed"]);
  });

  it("resolves when only its save fails: the model is read, and the next save tries again", async () => {
    const host = desktopHost();
    const invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (command === "commit_project") throw new CommandError(NATIVE_CHANGED_EXTERNALLY, command);
      return host.native.invoke<T>(command, args);
    };
    const { manager } = host.manager(new DesktopPersistenceBackend(invoke, host.native.listen, null));
    const loaded = await manager.load();
    expect(loaded.workspaces.map((w) => w.name)).toEqual(["Personal"]);
    await expect(manager.save(loaded)).rejects.toThrow(NATIVE_CHANGED_EXTERNALLY);
  });

  it.each([
    [
      "the migration's",
      ["commit_project", "finish_legacy_migration"],
      "Legacy data must be loaded before migration can finish",
    ],
    ["the migration's", ["finish_legacy_migration"], "Legacy data must be loaded before migration can finish"],
  ])("fails with %s sentence when that fails", async (_what, failing, sentence) => {
    const host = desktopHost();
    const invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (failing.includes(command)) {
        throw new CommandError(command === "commit_project" ? NATIVE_CHANGED_EXTERNALLY : sentence, command);
      }
      return host.native.invoke<T>(command, args);
    };
    const { manager } = host.manager(new DesktopPersistenceBackend(invoke, host.native.listen, null));
    await expect(manager.load()).rejects.toThrow(sentence);
  });
});

describe("watching a desktop project folder", () => {
  it("reconciles a reported change against the store as it is when the step ends", async () => {
    const host = desktopHost();
    const { one, two, files } = await teamOnDisk(host);
    const paths = { one: pathOf(files, one.id), two: pathOf(files, two.id) };
    const { manager } = host.manager();
    const loaded = await manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    let store = { ...loaded, workspaces: [team] };
    const seen: Workspace[] = [];
    const errors: Array<[string, string]> = [];
    await manager.watchChanges(
      (workspace) => seen.push(workspace),
      (message, id) => errors.push([message, id]),
      () => store,
    );
    await editOnDisk(host.backend(), "team", paths.one, (t) =>
      t.replace("https://one.test/a", "https://one.test/disk"),
    );
    // The report's step reloads the path; an edit lands in the store while it awaits.
    const reload = vi.spyOn(manager.backend, "reloadResource");
    reload.mockImplementationOnce(async (id, path) => {
      store = { ...store, workspaces: [renameDocument(team, two.id, "Two, typed")] };
      return host.backend().reloadResource(id, path);
    });
    host.native.notify("team", [paths.one]);
    await manager.enqueue(() => undefined);
    expect(errors).toEqual([]);
    expect(seen).toHaveLength(1);
    expect(documentOf(seen[0]!, one.id)!.request.url).toBe("https://one.test/disk");
    expect(documentOf(seen[0]!, two.id)!.name).toBe("Two, typed");

    // A change that cannot be taken in (the file of a request saved here is deleted) is reported
    // with the workspace it belongs to.
    store = { ...store, workspaces: [renameDocument(seen[0]!, one.id, "One, local")] };
    await editOnDisk(host.backend(), "team", paths.one, () => null);
    host.native.notify("team", [paths.one]);
    await manager.enqueue(() => undefined);
    expect(errors).toEqual([[PERSISTENCE_MESSAGES.reconcileFailed, "team"]]);
  });
});

describe("imports and directories", () => {
  it("refuses imported ids that exist and directories in the preview", async () => {
    const { host, one } = await teamOnDisk();
    const { manager } = host.manager();
    await manager.load();
    const team = await host.backend().loadWorkspace("team");
    const { project } = manager.readProject(team);
    await expect(
      manager.prepareImport({
        workspace: project.workspace,
        resources: project.resources.filter((r) => r.id === one.id),
      }),
    ).rejects.toThrow(PERSISTENCE_MESSAGES.importConflict);
    await expect(manager.attachDirectory("elsewhere", "/tmp/x")).rejects.toThrow(
      PERSISTENCE_MESSAGES.directoryUnsupported,
    );
  });
});

describe("a project's way through a load and a save", () => {
  it("keeps every file byte for byte and loses nothing: auth profiles, an OAuth token, schema connections, folders of one name", async () => {
    const host = desktopHost();
    const first = host.manager();
    const loaded = await first.manager.load();
    const token = { accessToken: "at-1", refreshToken: "rt-1", tokenType: "Bearer" as const, obtainedAt: 1000 };
    const oauth = createDefaultAuth();
    oauth.type = "oauth2";
    oauth.oauth2 = {
      ...oauth.oauth2,
      grantType: "authorization_code",
      authorizationUrl: "https://id.test/authorize",
      tokenUrl: "https://id.test/token",
      clientId: "client",
      clientSecret: "client-secret",
      token,
    };
    const schema = {
      ...createSchemaConnectionDocument(),
      id: "sch-1",
      name: "Catalog",
      saved: true,
      endpoint: "https://api.test/graphql",
      source: "introspection" as const,
      auth: oauth,
      introspectionHeaders: [{ id: "ih-1", name: "X-API-Key", value: "header-secret", enabled: true }],
    };
    const one = { ...savedRequest("One", "https://one.test/"), folderId: "f-1" };
    const two = { ...savedRequest("Two", "https://two.test/"), folderId: "f-2" };
    const base = workspaceWith("team", "Team", [one, two]);
    const team: Workspace = {
      ...base,
      documents: [...base.documents, schema],
      extraResources: [
        { id: "f-1", name: "Team", kind: "folder" },
        { id: "f-2", name: "Team", kind: "folder" },
      ],
      requestConfig: {
        ...base.requestConfig,
        auth: [{ id: "p-1", name: "Login", enabled: true, scope: "all", value: oauth }],
      },
    };
    await first.manager.save({ ...loaded, activeWorkspaceId: "team", workspaces: [team] });
    // Somebody comments a file by hand.
    const files = host.native.projects.get("team")!;
    const onePath = Object.keys(files).find((p) => p.includes(one.id))!;
    await host.native.write("team", onePath, `# by hand\n${files[onePath]!.content}`);
    const before = structuredClone(host.native.projects.get("team")!);

    const second = host.manager();
    const commit = vi.spyOn(second.backend, "commit");
    const reloaded = await second.manager.load();
    await second.manager.save(reloaded);
    // No project file is written again (a schema's session record may be).
    expect(commit.mock.calls.flatMap((call) => call[1])).toEqual([]);
    expect(host.native.projects.get("team")).toEqual(before);

    const workspace = reloaded.workspaces.find((w) => w.id === "team")!;
    expect(workspace.requestConfig.auth[0]!.value.oauth2.token).toEqual(token);
    const loadedSchema = workspace.documents.find((d) => d.id === "sch-1") as SchemaDocument;
    expect(loadedSchema.auth.oauth2.token).toEqual(token);
    expect(loadedSchema.introspectionHeaders[0]).toMatchObject({
      name: "X-API-Key",
      value: "header-secret",
      secret: true,
    });
    expect(JSON.stringify(before)).not.toContain("header-secret");
    const folders = workspace.extraResources?.filter((r) => r.kind === "folder") ?? [];
    expect(folders.map((r) => [r.id, r.name]).sort()).toEqual([
      ["f-1", "Team"],
      ["f-2", "Team"],
    ]);
    expect(
      workspace.documents
        .filter((d) => d.kind === "http")
        .map((d) => [d.name, d.folderId])
        .sort(),
    ).toEqual([
      ["One", "f-1"],
      ["Two", "f-2"],
    ]);
  });
});
