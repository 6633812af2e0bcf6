import { describe, expect, it } from "vitest";
import type { RequestDocument, Variable, WorkspaceStore } from "@/model/workspace";
import { ATTACHMENT_DAMAGED } from "@/features/workspaces/attachments";
import {
  GLOBAL_VARIABLES_DAMAGED,
  GLOBAL_VARIABLES_NOT_STATIC,
  GLOBAL_VARIABLES_NOT_UNIQUE,
} from "@/features/workspaces/global-variables";
import { RECORD_DAMAGED, RECORD_MISPLACED } from "@/features/workspaces/stored-records";
import { UNSUPPORTED_DOCUMENT } from "@/features/workspaces/normalize";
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
    // Neither the load's save nor one of new global variables writes over it.
    const added = { ...plain("n", "region"), value: "eu" } as Variable;
    const edited: WorkspaceStore = { ...loaded, globalVariables: [added] };
    await page.manager.save(edited);
    expect(storedValue(host, "__global__", "workspace_local_state", "variables")).toEqual(bad);

    // Reset: the record goes, and the next save stores the variables the model holds.
    await page.manager.resetRecord("__global__", "workspace_local_state", "variables");
    expect(storedValue(host, "__global__", "workspace_local_state", "variables")).toBeUndefined();
    expect(page.manager.setAsideRecords("__global__")).toEqual([]);
    await page.manager.save(edited);
    const again = await host.manager().manager.load();
    expect(again.setAsideRecords).toBeUndefined();
    expect(again.globalVariables.map((v) => [v.name, v.kind === "static" && v.value])).toEqual([["region", "eu"]]);
  });
});

describe("stored workspace records the interface cannot read", () => {
  // [table, id ("DOC": the saved request's), value, label, sentence]
  const cases: Array<[string, string, unknown, string, string]> = [
    ["workspace_local_state", "state", "garbage", "Open tabs and layout of “Team”", RECORD_DAMAGED],
    ["workspace_local_state", "state", { ui: {} }, "Open tabs and layout of “Team”", RECORD_DAMAGED],
    ["workspace_local_state", "dynamic-variable-cache", [1], "Dynamic variable results of “Team”", RECORD_DAMAGED],
    ["drafts", "DOC", { kind: "http" }, "Unsaved changes of “One” in “Team”", UNSUPPORTED_DOCUMENT],
    [
      "drafts",
      "DOC",
      { id: "DOC", kind: "http", name: "x", ui: {} },
      "Unsaved changes of “One” in “Team”",
      RECORD_DAMAGED,
    ],
    ["drafts", "gone", { __yorlFileRef: "missing" }, "Unsaved changes of a document in “Team”", ATTACHMENT_DAMAGED],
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

      // A later save of an edit writes the rest and keeps the record as it was stored.
      const renamed = renameDocument(team, one.id, "One renamed");
      const edited: WorkspaceStore = {
        ...loaded,
        workspaces: loaded.workspaces.map((w) => (w.id === "team" ? renamed : w)),
      };
      await page.manager.save(edited);
      expect(storedValue(host, "team", table, id)).toEqual(value);
      expect(Object.values(host.native.projects.get("team")!).some((f) => f.content.includes("One renamed"))).toBe(
        true,
      );

      await page.manager.resetRecord("team", table, id);
      expect(storedValue(host, "team", table, id)).toBeUndefined();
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
