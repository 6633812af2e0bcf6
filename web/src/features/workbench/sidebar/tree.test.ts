import { describe, expect, it } from "vitest";
import { moveDocuments, moveFolder, reorderSidebarItem } from "../document-actions";
import { outlineWorkspace } from "./testing";
import {
  dropPositionAt,
  folderDrop,
  folderMoveChoices,
  isFolderWithin,
  listSidebar,
  parseDraggedDocumentIds,
  rowDrop,
  SidebarTree,
  workspaceFolders,
  type DropData,
} from "./tree";
import { createHttpDocument, type RequestDocument, type Workspace } from "@/model/workspace";

/** The tree as names, nested folders as [name, children]. */
function outline(workspace: Workspace, query = ""): unknown[] {
  const listing = listSidebar(workspace, query);
  const tree = new SidebarTree(workspace, listing.tree, query);
  const level = (parent: string | null): unknown[] =>
    tree
      .children(parent)
      .map((item) => (item.kind === "folder" ? [item.folder.name, level(item.id)] : item.document.name));
  return level(null);
}

const api = outlineWorkspace(
  [
    { id: "list", name: "List users", folder: "users", url: "https://api.test/users" },
    { id: "create", name: "Create user", folder: "users", method: "POST", url: "https://api.test/users" },
    { id: "token", name: "Token", folder: "auth", method: "POST", url: "https://login.test/oauth/token" },
    { id: "health", name: "Health", url: "https://api.test/healthz" },
    { id: "schema", name: "Shop schema", schema: true },
  ],
  [
    { id: "users", name: "Users" },
    { id: "auth", name: "Auth" },
    { id: "admin", name: "Admin", parent: "users" },
  ],
);

describe("sidebar listing", () => {
  it.each([
    ["", [["Users", [["Admin", []], "List users", "Create user"]], ["Auth", ["Token"]], "Health"]],
    // The badge is searched: a method finds every request sent with it.
    [
      "post",
      [
        ["Users", [["Admin", []], "Create user"]],
        ["Auth", ["Token"]],
      ],
    ],
    // Found by the URL alone, whatever the title says.
    ["oauth", [["Auth", ["Token"]]]],
    ["healthz", ["Health"]],
    // The search text is not trimmed.
    ["healthz ", []],
  ])("search %j shows the matching tree, with empty subfolders of shown folders", (query, expected) => {
    expect(outline(api, query)).toEqual(expected);
  });

  it("counts only the documents the search lets through, at every depth", () => {
    const nested = moveDocuments(api, ["token"], "admin");
    const count = (query: string) => {
      const tree = new SidebarTree(nested, listSidebar(nested, query).tree, query);
      return ["users", "admin", "auth"].map((id) => tree.countFolderDocuments(id));
    };
    expect(count("")).toEqual([3, 1, 0]);
    expect(count("post")).toEqual([2, 1, 0]);
  });

  it("keeps past executions out, schema connections apart, and only drafts worth keeping", () => {
    const blank = createHttpDocument();
    const base = api.documents[0]! as RequestDocument;
    const draft = {
      ...base,
      id: "draft",
      name: "Draft",
      saved: false,
      request: { ...base.request, url: "https://x.test" },
    };
    const past = { ...base, id: "past", historical: { documentId: "list", inPlace: false } } as typeof base;
    const workspace = { ...api, documents: [...api.documents, blank, draft, past] };
    const listing = listSidebar(workspace, "");
    expect(listing.tree.map((d) => d.id)).toEqual(["list", "create", "token", "health"]);
    expect(listing.schemas.map((d) => d.id)).toEqual(["schema"]);
    expect(listing.drafts.map((d) => d.id)).toEqual(["draft"]);
    // Discarding is offered while a draft exists, even when the search hides it.
    expect(listSidebar(workspace, "token")).toMatchObject({ drafts: [], showDiscardAll: true });
    expect(listSidebar(api, "").showDiscardAll).toBe(false);
  });

  it("orders by the sidebar order, else the document order; unlisted ids follow in model order", () => {
    const flat = outlineWorkspace(
      [
        { id: "a", name: "A" },
        { id: "b", name: "B" },
        { id: "c", name: "C" },
      ],
      [{ id: "f", name: "F" }],
    );
    expect(outline(flat)).toEqual([["F", []], "A", "B", "C"]);
    expect(outline({ ...flat, ui: { ...flat.ui, documentOrder: ["c", "a"] } })).toEqual(["C", "A", ["F", []], "B"]);
    expect(
      outline({ ...flat, ui: { ...flat.ui, documentOrder: ["c", "a"], sidebarItemOrder: ["b", "f", "a"] } }),
    ).toEqual(["B", ["F", []], "A", "C"]);
  });

  it("shows a document or folder whose folder no longer exists at the root", () => {
    const orphaned = outlineWorkspace(
      [{ id: "a", name: "A", folder: "gone" }],
      [{ id: "f", name: "F", parent: "gone" }],
    );
    expect(outline(orphaned)).toEqual([["F", []], "A"]);
  });
});

describe("the rows of the tree", () => {
  const rowsOf = (workspace: Workspace, closed: string[] = [], query = "") =>
    new SidebarTree(workspace, listSidebar(workspace, query).tree, query)
      .rows(new Set(closed))
      .map((row) =>
        row.kind === "folder"
          ? [row.folder.name, row.depth, row.parent, row.open]
          : [row.document.name, row.depth, row.parent],
      );

  it.each([
    [
      "every folder open",
      [],
      [
        ["Users", 0, null, true],
        ["Admin", 1, "users", true],
        ["List users", 1, "users"],
        ["Create user", 1, "users"],
        ["Auth", 0, null, true],
        ["Token", 1, "auth"],
        ["Health", 0, null],
      ],
    ],
    [
      "a closed folder without what lies in it",
      ["users"],
      [
        ["Users", 0, null, false],
        ["Auth", 0, null, true],
        ["Token", 1, "auth"],
        ["Health", 0, null],
      ],
    ],
  ])("lists headers and documents top to bottom, %s", (_, closed, expected) => {
    expect(rowsOf(api, closed)).toEqual(expected);
  });

  it("walks folders nested far deeper than the call stack, and counts through them", () => {
    const depth = 20_000;
    const nested = outlineWorkspace(
      [{ id: "deep", name: "Deepest", folder: `f${depth - 1}` }],
      Array.from({ length: depth }, (_, n) => ({
        id: `f${n}`,
        name: `F${n}`,
        ...(n > 0 ? { parent: `f${n - 1}` } : {}),
      })),
    );
    const tree = new SidebarTree(nested, listSidebar(nested, "").tree, "");
    const rows = tree.rows(new Set());
    expect(rows).toHaveLength(depth + 1);
    expect(rows.at(-1)).toMatchObject({ kind: "document", parent: `f${depth - 1}`, depth });
    expect(tree.countFolderDocuments("f0")).toBe(1);
  });
});

describe("folder nesting", () => {
  const folders = workspaceFolders(
    outlineWorkspace(
      [],
      [
        { id: "a", name: "A" },
        { id: "b", name: "B", parent: "a" },
        { id: "c", name: "C", parent: "b" },
        { id: "d", name: "D" },
        // A cycle left by a broken file must not hang the walk.
        { id: "x", name: "X", parent: "y" },
        { id: "y", name: "Y", parent: "x" },
      ],
    ),
  );

  it.each([
    ["c", "a", true],
    ["b", "b", true],
    ["a", "c", false],
    ["d", "a", false],
    [undefined, "a", false],
    ["x", "a", false],
    ["x", "y", true],
  ] as const)("isFolderWithin(%j, %j) is %j", (folder, ancestor, expected) => {
    expect(isFolderWithin(folder, ancestor, folders)).toBe(expected);
  });

  it("offers a folder every place but itself and the folders below it", () => {
    expect(folderMoveChoices(folders, "a").map((f) => f.id)).toEqual(["d", "x", "y"]);
    expect(folderMoveChoices(folders, "c").map((f) => f.id)).toEqual(["a", "b", "d", "x", "y"]);
  });
});

describe("drops", () => {
  it.each([
    ['["a","b","a"]', "a", ["a", "b"]],
    ["[]", "a", []],
    ["not json", "a", ["a"]],
    ['["a", 2]', "a", ["a"]],
    ['{"0":"a"}', "a", ["a"]],
    ["", "", null],
    ["", "a", ["a"]],
  ] as const)("reads the dragged documents from %j (single %j)", (json, single, expected) => {
    expect(parseDraggedDocumentIds(json, single)).toEqual(expected);
  });

  it.each([
    [0, 40, "before"],
    [19.9, 40, "before"],
    [20, 40, "after"],
    [39, 40, "after"],
  ] as const)("a pointer %d px down a row of %d px drops %s it", (offset, height, expected) => {
    expect(dropPositionAt(offset, height)).toBe(expected);
  });

  const folders = workspaceFolders(api);
  const data = (patch: Partial<DropData>): DropData => ({ document: "", documents: "", folder: "", ...patch });

  it.each([
    [
      "a selected row carries the whole selection",
      data({ document: "b", documents: '["b"]' }),
      ["a", "b", "c"],
      ["a", "b", "c"],
    ],
    ["an unselected row moves alone", data({ document: "d", documents: '["d"]' }), ["a", "b"], ["d"]],
    [
      "the drag's own list when one row is selected",
      data({ document: "a", documents: '["a","x"]' }),
      ["a"],
      ["a", "x"],
    ],
    ["nothing readable", data({}), ["a", "b"], null],
  ])("on a folder: %s", (_name, dropped, selection, expected) => {
    expect(folderDrop(dropped, "auth", selection, folders).documents).toEqual(expected);
  });

  it.each([
    ["into another folder", "auth", "users", "users"],
    ["onto itself", "users", "users", null],
    ["onto its own subfolder", "admin", "users", null],
    ["a folder that does not exist", "auth", "gone", null],
  ])("a folder dropped %s", (_name, target, dragged, expected) => {
    expect(folderDrop(data({ folder: dragged }), target, [], folders).folder).toBe(expected);
  });

  it("leaves a row's drop of itself, or of nothing, to its folder", () => {
    expect(rowDrop({ document: "a", folder: "" }, "a", "before")).toBeNull();
    expect(rowDrop({ document: "", folder: "" }, "a", "before")).toBeNull();
    expect(rowDrop({ document: "", folder: "f" }, "a", "after")).toEqual({ dragged: "f", position: "after" });
  });

  it("a document dropped on the upper or lower half of a row in another folder lands before or after it", () => {
    const drop = (offset: number) => {
      const target = rowDrop({ document: "health", folder: "" }, "create", dropPositionAt(offset, 30));
      return target ? reorderSidebarItem(api, target.dragged, "create", target.position) : api;
    };
    // Once positions are written, folders that had none follow the documents.
    expect(outline(drop(5))[0]).toEqual(["Users", ["List users", "Health", "Create user", ["Admin", []]]]);
    expect(outline(drop(25))[0]).toEqual(["Users", ["List users", "Create user", "Health", ["Admin", []]]]);
  });

  it("a folder dropped on a document inside its own subfolder changes nothing", () => {
    const nested = moveDocuments(api, ["token"], "admin");
    const target = rowDrop({ document: "", folder: "users" }, "token", "before");
    expect(target).not.toBeNull();
    expect(reorderSidebarItem(nested, target!.dragged, "token", target!.position)).toBe(nested);
    // Nor can "Move to…" or a drop on the header put it there.
    expect(folderDrop(data({ folder: "users" }), "admin", [], workspaceFolders(nested)).folder).toBeNull();
    expect(moveFolder(nested, "users", "admin")).toBe(nested);
  });
});
