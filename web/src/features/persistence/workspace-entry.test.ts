import { describe, expect, it } from "vitest";
import { createWorkspace } from "@/model/workspace";
import type { ReadProjectResult } from "@/features/workspaces";
import { NO_REWRITES } from "./commit-plan";
import {
  EntryInvariantError,
  readEntry,
  reconciledEntry,
  recordsChanged,
  refusedEntry,
  savedEntry,
  type WorkspaceEntry,
} from "./workspace-entry";

const workspace = createWorkspace("Team", "team");
const project = { workspace: { id: "team", name: "Team", variables: [] }, resources: [] } as never;
const layout = { paths: {} } as never;
const read: ReadProjectResult = { project, layout, rewritten: ["documents/old.yaml"] };
const snapshot = { id: "team", files: {}, local: [{ table: "drafts", id: "a", value: 1 }] };
const rebase = { manifest: null, resources: new Map([["a", { before: null, merged: undefined, mergedText: null }]]) };

/** An entry holding every field, as a workspace read, saved and reconciled comes to hold them. */
function full(phase: WorkspaceEntry["phase"]): WorkspaceEntry {
  return {
    phase,
    assembled: workspace,
    asRead: "all",
    snapshot,
    project,
    layout,
    rewrites: new Set(["documents/old.yaml"]),
    generated: {} as never,
    persisted: { workspace, leased: false },
    rebase,
    setAside: new Map([["drafts/x", { workspaceId: "team", table: "drafts", id: "x", label: "", message: "" }]]),
    setAsideBaselines: new Map([["drafts/x", "null"]]),
    moved: new Map([["drafts/y", "drafts/set-aside:y"]]),
    implicit: new Map([["k", 1]]),
    keptTaken: new Set(["documents/kept.yaml"]),
  };
}

const present = (entry: WorkspaceEntry) =>
  Object.entries(entry)
    .filter(([, value]) => value !== undefined)
    .map(([key]) => key)
    .sort();

describe("the moves of a workspace entry", () => {
  const cases: Array<[string, () => WorkspaceEntry, string, string[]]> = [
    [
      "a reading keeps the last save and rebase alone",
      () => readEntry(read, snapshot, workspace, new Map(), full("saved")),
      "read",
      [
        "assembled",
        "keptTaken",
        "layout",
        "persisted",
        "phase",
        "project",
        "rebase",
        "rewrites",
        "setAside",
        "snapshot",
      ],
    ],
    [
      "a reconciliation keeps the maps of the records set aside and drops the kept texts",
      () =>
        reconciledEntry(full("read"), {
          assembled: workspace,
          asRead: "all",
          snapshot,
          read,
          generated: undefined,
          inStep: false,
          rebase: null,
        }),
      "reconciled",
      [
        "asRead",
        "assembled",
        "implicit",
        "layout",
        "moved",
        "phase",
        "project",
        "rewrites",
        "setAside",
        "setAsideBaselines",
        "snapshot",
      ],
    ],
    [
      "a confirmed commit drops what was assembled, the kept texts and the rewrites",
      () => savedEntry(full("reconciled"), { snapshot, project, layout, generated: undefined, persisted: undefined }),
      "saved",
      [
        "implicit",
        "layout",
        "moved",
        "phase",
        "project",
        "rebase",
        "rewrites",
        "setAside",
        "setAsideBaselines",
        "snapshot",
      ],
    ],
    [
      "a refused commit drops the last save alone",
      () => refusedEntry(full("reconciled"), { snapshot, project, layout }),
      "refused",
      [
        "asRead",
        "assembled",
        "generated",
        "implicit",
        "keptTaken",
        "layout",
        "moved",
        "phase",
        "project",
        "rebase",
        "rewrites",
        "setAside",
        "setAsideBaselines",
        "snapshot",
      ],
    ],
    [
      "records changed outside a save drop the last save alone",
      () => recordsChanged(full("reconciled"), []),
      "reconciled",
      [
        "asRead",
        "assembled",
        "generated",
        "implicit",
        "keptTaken",
        "layout",
        "moved",
        "phase",
        "project",
        "rebase",
        "rewrites",
        "setAside",
        "setAsideBaselines",
        "snapshot",
      ],
    ],
  ];

  it.each(cases)("%s", (_name, move, phase, fields) => {
    const entry = move();
    expect(entry.phase).toBe(phase);
    expect(present(entry)).toEqual(fields);
  });

  it("a reconciliation in step with the last save keeps it for the merged value, and a saved entry writes no rewrites", () => {
    const change = { assembled: workspace, asRead: "all" as const, snapshot, read, generated: undefined, rebase };
    expect(reconciledEntry(full("saved"), { ...change, inStep: true }).persisted?.workspace).toBe(workspace);
    expect(reconciledEntry(full("saved"), { ...change, inStep: false }).persisted).toBeUndefined();
    const saved = savedEntry(undefined, { snapshot, project, layout, generated: undefined, persisted: undefined });
    expect(saved.rewrites).toBe(NO_REWRITES);
    expect(saved.setAside.size).toBe(0);
  });

  it("refuses a move that would break an invariant of its phase", () => {
    const broken: Array<[string, () => WorkspaceEntry]> = [
      [
        "an empty rebase",
        () => readEntry(read, snapshot, workspace, new Map(), { rebase: { manifest: null, resources: new Map() } }),
      ],
      [
        "records changed of a read entry made to hold local edits",
        () => recordsChanged({ ...full("read"), asRead: "all" }, []),
      ],
      ["records changed of a saved entry that holds something assembled", () => recordsChanged(full("saved"), [])],
    ];
    for (const [what, move] of broken) expect(move, what).toThrow(EntryInvariantError);
  });
});
