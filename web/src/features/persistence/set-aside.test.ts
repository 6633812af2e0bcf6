import { describe, expect, it } from "vitest";
import type { RequestDocument, Variable, Workspace, WorkspaceStore } from "@/model/workspace";
import { ATTACHMENT_DAMAGED } from "@/features/workspaces/attachments";
import {
  GLOBAL_VARIABLES_DAMAGED,
  GLOBAL_VARIABLES_NOT_STATIC,
  GLOBAL_VARIABLES_NOT_UNIQUE,
} from "@/features/workspaces/global-variables";
import { RECORD_DAMAGED, RECORD_MISPLACED } from "@/features/workspaces/stored-records";
import type { LocalRecord } from "./backend";
import { desktopHost, renameDocument, savedRequest, workspaceWith } from "./testing";

const plain = (id: string, name: string) => ({ id, name, enabled: true, sensitive: false, kind: "static", value: "v" });

/** A desktop store whose workspace "team" holds one saved request, "One", saved by a first page. */
async function teamStored() {
  const host = desktopHost();
  const one = savedRequest("One", "https://one.test/a");
  const { manager } = host.manager();
  const loaded = await manager.load();
  await manager.save({ ...loaded, activeWorkspaceId: "team", workspaces: [workspaceWith("team", "Team", [one])] });
  return { host, one };
}

const find = (records: LocalRecord[], table: string, id: string) =>
  records.find((r) => r.table === table && r.id === id);

/** Replaces one stored record of the workspace (or of "__global__") with the given value. */
function store(host: ReturnType<typeof desktopHost>, workspace: string, record: LocalRecord) {
  const records = workspace === "__global__" ? host.native.global : (host.native.records.get(workspace) ?? []);
  const kept = records.filter((r) => !(r.table === record.table && r.id === record.id));
  if (workspace === "__global__") host.native.global.splice(0, host.native.global.length, ...kept, record);
  else host.native.records.set(workspace, [...kept, record]);
}

const storedValue = (host: ReturnType<typeof desktopHost>, workspace: string, table: string, id: string) =>
  find(workspace === "__global__" ? host.native.global : (host.native.records.get(workspace) ?? []), table, id)?.value;

/** The stored value a set-aside record of the key still holds, in its place or kept aside. */
function keptValue(host: ReturnType<typeof desktopHost>, workspace: string, table: string, id: string) {
  const records = host.native.records.get(workspace) ?? [];
  const aside = records.find((r) => r.table === table && r.id === `set-aside:${id}`);
  if (aside) return (aside.value as { value: unknown }).value;
  const placed = find(records, table, id);
  return placed === undefined ? undefined : placed.value;
}

describe("stored global variables the interface cannot read", () => {
  it.each<[string, unknown, string]>([
    ["a text", "garbage", GLOBAL_VARIABLES_DAMAGED],
    ["a list of a number", [1], GLOBAL_VARIABLES_DAMAGED],
    ["two empty objects", [{}, {}], GLOBAL_VARIABLES_DAMAGED],
    ["two names equal once trimmed", [plain("a", "host"), plain("b", " host ")], GLOBAL_VARIABLES_NOT_UNIQUE],
    ["two variables of one id", [plain("a", "host"), plain("a", "port")], GLOBAL_VARIABLES_NOT_UNIQUE],
    [
      "a dynamic variable",
      [
        {
          id: "d",
          name: "t",
          enabled: true,
          sensitive: false,
          kind: "dynamic-request",
          documentId: "",
          expression: "$",
        },
      ],
      GLOBAL_VARIABLES_NOT_STATIC,
    ],
  ])("as %s are set aside: the rest loads, the record stays until it is reset", async (_shape, bad, sentence) => {
    const { host, one } = await teamStored();
    store(host, "__global__", { table: "workspace_local_state", id: "variables", value: bad });

    const page = host.manager();
    const loaded = await page.manager.load();
    expect(loaded.workspaces.find((w) => w.id === "team")?.documents.map((d) => d.id)).toEqual([one.id]);
    expect(loaded.activeWorkspaceId).toBe("team");
    expect(loaded.globalVariables).toEqual([]);
    expect(loaded.setAsideRecords).toEqual([
      {
        workspaceId: "__global__",
        table: "workspace_local_state",
        id: "variables",
        label: "Global variables",
        message: sentence,
      },
    ]);
    // The load's save leaves it where it is.
    expect(storedValue(host, "__global__", "workspace_local_state", "variables")).toEqual(bad);

    // New global variables are saved, and the stored record is kept aside under a key of its own.
    const added = { ...plain("n", "region"), value: "eu" } as Variable;
    const edited: WorkspaceStore = { ...loaded, globalVariables: [added] };
    await page.manager.save(edited);
    const aside = host.native.global.filter((r) => r.id !== "variables");
    expect(aside).toEqual([
      {
        table: "workspace_local_state",
        id: "set-aside:variables",
        value: { setAside: { id: "variables", message: sentence }, value: bad },
      },
    ]);
    const again = await host.manager().manager.load();
    expect(again.globalVariables.map((v) => [v.name, v.kind === "static" && v.value])).toEqual([["region", "eu"]]);
    expect(again.setAsideRecords).toEqual([
      {
        workspaceId: "__global__",
        table: "workspace_local_state",
        id: "set-aside:variables",
        label: "Global variables",
        message: sentence,
      },
    ]);

    // Reset, on this page (by the key the load listed) or a later one: the kept record goes, the variables stay.
    await page.manager.resetRecord("__global__", "workspace_local_state", "variables");
    expect(host.native.global.map((r) => r.id)).toEqual(["variables"]);
    expect(page.manager.setAsideRecords("__global__")).toEqual([]);
    await page.manager.save(edited);
    const reset = await host.manager().manager.load();
    expect(reset.setAsideRecords).toBeUndefined();
    expect(reset.globalVariables.map((v) => [v.name, v.kind === "static" && v.value])).toEqual([["region", "eu"]]);
  });

  it("are written over once reset, before any new variables", async () => {
    const { host } = await teamStored();
    store(host, "__global__", { table: "workspace_local_state", id: "variables", value: "garbage" });
    const page = host.manager();
    const loaded = await page.manager.load();
    await page.manager.resetRecord("__global__", "workspace_local_state", "variables");
    expect(storedValue(host, "__global__", "workspace_local_state", "variables")).toBeUndefined();
    const added = { ...plain("n", "region"), value: "eu" } as Variable;
    await page.manager.save({ ...loaded, globalVariables: [added] });
    const again = await host.manager().manager.load();
    expect(again.setAsideRecords).toBeUndefined();
    expect(again.globalVariables.map((v) => v.name)).toEqual(["region"]);
  });
});

describe("stored workspace records the interface cannot read", () => {
  // [table, id ("DOC": the saved request's), value, label, sentence]
  const cases: Array<[string, string, unknown, string, string]> = [
    ["workspace_local_state", "state", "garbage", "Open tabs and layout of “Team”", RECORD_DAMAGED],
    ["workspace_local_state", "state", { ui: {} }, "Open tabs and layout of “Team”", RECORD_DAMAGED],
    ["workspace_local_state", "dynamic-variable-cache", [1], "Dynamic variable results of “Team”", RECORD_DAMAGED],
    ["drafts", "DOC", { kind: "http" }, "Unsaved changes of “One” in “Team”", RECORD_DAMAGED],
    ["drafts", "DOC", { id: "DOC", kind: "socket", ui: {} }, "Unsaved changes of “One” in “Team”", RECORD_DAMAGED],
    [
      "drafts",
      "DOC",
      { id: "DOC", kind: "http", name: "x", ui: {} },
      "Unsaved changes of “One” in “Team”",
      RECORD_DAMAGED,
    ],
    ["drafts", "gone", { __yorlFileRef: "missing" }, "Unsaved changes of a document in “Team”", ATTACHMENT_DAMAGED],
    // A draft whose document is gone is named by the name it holds.
    ["drafts", "gone", { kind: "http", name: "Epsilon" }, "Unsaved changes of “Epsilon” in “Team”", RECORD_DAMAGED],
    ["document_session_state", "DOC", "garbage", "Editor state of “One” in “Team”", RECORD_DAMAGED],
    ["schema_cache", "DOC", 7, "Cached schema of “One” in “Team”", RECORD_DAMAGED],
    ["attachments", "a1", "garbage", "A request attachment in “Team”", RECORD_DAMAGED],
    ["cookie_jar", "c1", [1], "A stored cookie in “Team”", RECORD_DAMAGED],
    ["cookie_jar", "c1", { id: "c2", name: "n" }, "A stored cookie in “Team”", RECORD_MISPLACED],
  ];

  it.each(cases)(
    "%s/%s %j is set aside: the workspace loads, the record stays until it is reset",
    async (table, given, raw, label, sentence) => {
      const { host, one } = await teamStored();
      const id = given === "DOC" ? one.id : given;
      const value = JSON.parse(JSON.stringify(raw).replaceAll('"DOC"', JSON.stringify(one.id))) as unknown;
      store(host, "team", { table, id, value });

      const page = host.manager();
      const loaded = await page.manager.load();
      const team = loaded.workspaces.find((w) => w.id === "team")!;
      expect(team.documents.map((d) => [d.id, (d as RequestDocument).request.url])).toEqual([
        [one.id, "https://one.test/a"],
      ]);
      expect(loaded.unavailableWorkspaces).toBeUndefined();
      expect(loaded.setAsideRecords).toEqual([{ workspaceId: "team", table, id, label, message: sentence }]);

      // A later save of an edit writes the rest and keeps the record as it was stored: in its
      // place, or under a key of its own where the edit brought new data for its key.
      const renamed = renameDocument(team, one.id, "One renamed");
      const edited: WorkspaceStore = {
        ...loaded,
        workspaces: loaded.workspaces.map((w) => (w.id === "team" ? renamed : w)),
      };
      await page.manager.save(edited);
      expect(keptValue(host, "team", table, id)).toEqual(value);
      expect(Object.values(host.native.projects.get("team")!).some((f) => f.content.includes("One renamed"))).toBe(
        true,
      );

      // Reset drops the stored value; new data saved in its place stays.
      await page.manager.resetRecord("team", table, id);
      expect(host.native.records.get("team")!.filter((r) => r.id.startsWith("set-aside:"))).toEqual([]);
      expect(storedValue(host, "team", table, id)).not.toEqual(value);
      await page.manager.save(edited);
      const again = await host.manager().manager.load();
      expect(again.setAsideRecords).toBeUndefined();
      expect(again.workspaces.find((w) => w.id === "team")?.documents.map((d) => d.name)).toEqual(["One renamed"]);
    },
  );

  it("writes the model's own value in the place of a reset record at the next save", async () => {
    const { host } = await teamStored();
    store(host, "team", { table: "workspace_local_state", id: "state", value: { ui: { openDocumentIds: "x" } } });
    const page = host.manager();
    const loaded = await page.manager.load();
    await page.manager.resetRecord("team", "workspace_local_state", "state");
    // The same model as loaded: nothing else changed, and still the layout is written.
    await page.manager.save(loaded);
    const state = storedValue(host, "team", "workspace_local_state", "state") as { ui: unknown };
    expect(state.ui).toEqual(loaded.workspaces.find((w) => w.id === "team")!.ui);
  });
});

describe("new data for the key of a record set aside", () => {
  it.each<[string, string, string, (team: Workspace, one: RequestDocument) => Workspace, (team: Workspace) => unknown]>(
    [
      [
        "the tab layout",
        "workspace_local_state",
        "state",
        (team, one) => ({ ...team, ui: { ...team.ui, openDocumentIds: [one.id], activeDocumentId: one.id } }),
        (team) => [team.ui.openDocumentIds, team.ui.activeDocumentId],
      ],
      [
        "new edits of the document",
        "drafts",
        "DOC",
        (team, one) => ({
          ...team,
          documents: team.documents.map((d) =>
            d.id === one.id
              ? { ...(d as RequestDocument), request: { ...one.request, url: "https://one.test/edited" } }
              : d,
          ),
        }),
        (team) => (team.documents[0] as RequestDocument).request.url,
      ],
    ],
  )(
    "as %s is saved, and the unreadable record is kept aside until it is reset",
    async (_what, table, given, edit, shown) => {
      const { host, one } = await teamStored();
      const id = given === "DOC" ? one.id : given;
      const bad = table === "drafts" ? { id: one.id, kind: "http", name: "x", ui: {} } : "garbage";
      store(host, "team", { table, id, value: bad });

      const page = host.manager();
      const loaded = await page.manager.load();
      const edited = edit(
        loaded.workspaces.find((w) => w.id === "team")!,
        one,
      );
      await page.manager.save({ ...loaded, workspaces: loaded.workspaces.map((w) => (w.id === "team" ? edited : w)) });

      // The next start shows the new data, and lists the stored record aside with its sentence.
      const again = await host.manager().manager.load();
      const team = again.workspaces.find((w) => w.id === "team")!;
      expect(shown(team)).toEqual(shown(edited));
      expect(again.setAsideRecords).toEqual([
        expect.objectContaining({ workspaceId: "team", table, id: `set-aside:${id}`, message: RECORD_DAMAGED }),
      ]);
      expect(again.setAsideRecords![0]!.label).toBe(loaded.setAsideRecords![0]!.label);

      // Reset on that start drops the kept record alone.
      const later = host.manager();
      await later.manager.load();
      await later.manager.resetRecord("team", table, `set-aside:${id}`);
      const reset = await host.manager().manager.load();
      expect(reset.setAsideRecords).toBeUndefined();
      expect(shown(reset.workspaces.find((w) => w.id === "team")!)).toEqual(shown(edited));
    },
  );
});
