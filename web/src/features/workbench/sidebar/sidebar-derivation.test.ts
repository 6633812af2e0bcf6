import { describe, expect, it } from "vitest";
import type { Workspace, WorkspaceDocument } from "@/model/workspace";
import { deriveSidebar, type SidebarDerivation } from "./sidebar-derivation";
import { outlineWorkspace } from "./testing";
import { workspaceFolders, type SidebarTree } from "./tree";

const base = outlineWorkspace(
  [
    { id: "list", name: "List users", folder: "users", url: "https://api.test/users" },
    { id: "create", name: "Create user", folder: "users", method: "POST", url: "https://api.test/users" },
    { id: "token", name: "Token", folder: "auth", method: "POST", url: "https://login.test/oauth/token" },
    { id: "health", name: "Health", url: "https://api.test/healthz" },
    { id: "schema", name: "Shop schema", schema: true },
    { id: "draft", name: "Scratch", saved: false, url: "https://api.test/scratch" },
  ],
  [
    { id: "users", name: "Users" },
    { id: "auth", name: "Auth" },
    { id: "admin", name: "Admin", parent: "users" },
  ],
);

function changeDocument(workspace: Workspace, id: string, change: (d: WorkspaceDocument) => WorkspaceDocument) {
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? change(d) : d)) };
}

/** Everything the sidebar draws and counts from a derivation, as plain values. */
function drawn(derived: SidebarDerivation) {
  const tree: SidebarTree = derived.tree;
  const folders = [null, ...tree.folders.map((f) => f.id)];
  return {
    listing: derived.listing,
    rows: derived.rows,
    children: folders.map((id) => tree.children(id)),
    counts: tree.folders.map((f) => tree.countFolderDocuments(f.id)),
    parents: derived.workspace.documents.map((d) => tree.parentOf(d)),
  };
}

const renamed = (name: string) => (d: WorkspaceDocument) => ({ ...d, name });

describe("the sidebar derivation that follows a change", () => {
  it.each<[string, string, (w: Workspace) => Workspace, boolean]>([
    ["a request renamed", "", (w) => changeDocument(w, "create", renamed("Make user")), true],
    ["a draft typed into", "", (w) => changeDocument(w, "draft", renamed("Scratch 2")), true],
    ["a schema connection renamed", "", (w) => changeDocument(w, "schema", renamed("Store schema")), true],
    [
      "two requests renamed at once",
      "",
      (w) => changeDocument(changeDocument(w, "list", renamed("All")), "token", renamed("Login")),
      true,
    ],
    [
      "a request moved to another folder",
      "",
      (w) => changeDocument(w, "list", (d) => ({ ...d, folderId: "auth" })),
      false,
    ],
    ["a request moved to the root", "", (w) => changeDocument(w, "token", ({ folderId: _, ...d }) => d), false],
    ["a request saved from its draft", "", (w) => changeDocument(w, "draft", (d) => ({ ...d, saved: true })), false],
    ["a request renamed out of the search", "list", (w) => changeDocument(w, "list", renamed("All")), false],
    [
      "a request renamed into the search",
      "user",
      (w) => changeDocument(w, "health", renamed("Health of users")),
      false,
    ],
    ["a match renamed within the search", "user", (w) => changeDocument(w, "create", renamed("Create users")), true],
    [
      "a request added",
      "",
      (w) => ({ ...w, documents: [...w.documents, { ...w.documents[0]!, id: "new", name: "New" }] }),
      false,
    ],
    ["a request deleted", "", (w) => ({ ...w, documents: w.documents.filter((d) => d.id !== "list") }), false],
    [
      "two requests swapped in order",
      "",
      (w) => ({ ...w, documents: [w.documents[1]!, w.documents[0]!, ...w.documents.slice(2)] }),
      false,
    ],
    [
      "a folder renamed",
      "",
      (w) => ({
        ...w,
        extraResources: workspaceFolders(w).map((f) => (f.id === "users" ? { ...f, name: "People" } : f)),
      }),
      false,
    ],
    [
      "the sidebar order changed",
      "",
      (w) => ({ ...w, ui: { ...w.ui, sidebarItemOrder: ["health", "auth", "users"] } }),
      false,
    ],
  ])("%s (search %j) draws what a full derivation draws", (_, query, change, kept) => {
    const closed = new Set<string>(["admin"]);
    const before = deriveSidebar(null, base, query, closed);
    const next = change(base);
    const followed = deriveSidebar(before, next, query, closed);
    expect(drawn(followed)).toEqual(drawn(deriveSidebar(null, next, query, closed)));
    // A change that keeps every row where it was keeps the shape of the list and its folder index.
    expect(followed.shape === before.shape).toBe(kept);
    // The derivation it followed is left as it was.
    expect(drawn(before)).toEqual(drawn(deriveSidebar(null, base, query, closed)));
  });

  it("follows a run of edits of one draft, then a save of it, as full derivations would", () => {
    const closed = new Set<string>();
    let workspace = base;
    let derived = deriveSidebar(null, workspace, "", closed);
    for (const name of ["S", "Sc", "Scr", ""]) {
      workspace = changeDocument(workspace, "draft", renamed(name));
      derived = deriveSidebar(derived, workspace, "", closed);
      expect(drawn(derived)).toEqual(drawn(deriveSidebar(null, workspace, "", closed)));
    }
    workspace = changeDocument(workspace, "draft", (d) => ({ ...d, saved: true, folderId: "admin" }));
    derived = deriveSidebar(derived, workspace, "", closed);
    expect(drawn(derived)).toEqual(drawn(deriveSidebar(null, workspace, "", closed)));
  });

  it("counts the drafts worth discarding across changes that leave the lists alone", () => {
    const closed = new Set<string>();
    const emptied = changeDocument(
      base,
      "draft",
      (d) => ({ ...d, name: "", request: { ...(d as { request: object }).request, url: "" } }) as WorkspaceDocument,
    );
    const first = deriveSidebar(null, emptied, "", closed);
    expect(first.listing.showDiscardAll).toBe(deriveSidebar(null, emptied, "", closed).listing.showDiscardAll);
    const typed = deriveSidebar(first, base, "", closed);
    expect(typed.listing.showDiscardAll).toBe(true);
    expect(drawn(typed)).toEqual(drawn(deriveSidebar(null, base, "", closed)));
  });

  it("follows a long run of mixed edits, searches and folds exactly as full derivations would", () => {
    // A fixed pseudo-random walk, so that a failure is the same at every run.
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pick = <T>(items: readonly T[]): T => items[random(items.length)]!;
    const withRequest = (change: (r: { url: string }) => object) => (d: WorkspaceDocument) =>
      "request" in d ? { ...d, request: { ...d.request, ...change(d.request) } } : d;
    const ids = () => workspace.documents.map((d) => d.id);
    let fresh = 0;
    const edits: Array<(w: Workspace) => Workspace> = [
      (w) => changeDocument(w, pick(ids()), renamed(pick(["Users", "all", "Token", "post", ""]))),
      (w) =>
        changeDocument(
          w,
          pick(ids()),
          withRequest(() => ({ url: pick(["", "https://api.test/users", "x"]) })),
        ),
      (w) => changeDocument(w, pick(ids()), (d) => ({ ...d, folderId: pick(["users", "auth", "admin", "gone"]) })),
      (w) => changeDocument(w, pick(ids()), ({ folderId: _, ...d }) => d),
      (w) => changeDocument(w, pick(ids()), (d) => ({ ...d, saved: !d.saved })),
      (w) =>
        changeDocument(w, pick(ids()), (d) =>
          "request" in d
            ? {
                ...d,
                historical: d.historical ? undefined : { documentId: "list", inPlace: false },
              }
            : d,
        ),
      (w) => ({ ...w, documents: [...w.documents, { ...pick(w.documents), id: `new-${fresh++}` }] }),
      (w) => (w.documents.length > 2 ? { ...w, documents: w.documents.filter((d) => d.id !== pick(ids())) } : w),
      (w) => ({ ...w, documents: [...w.documents.slice(1), w.documents[0]!] }),
      (w) => ({
        ...w,
        extraResources: workspaceFolders(w).map((f) =>
          f.id === pick(["users", "auth", "admin"]) ? { ...f, name: `${f.name}!` } : f,
        ),
      }),
      (w) => ({
        ...w,
        ui: { ...w.ui, sidebarItemOrder: [...ids(), "users", "auth", "admin"].sort(() => random(3) - 1) },
      }),
      (w) => ({ ...w, ui: { ...w.ui, activeDocumentId: pick(ids()) } }),
    ];
    let workspace = base;
    let query = "";
    let closed: ReadonlySet<string> = new Set();
    let derived = deriveSidebar(null, workspace, query, closed);
    let followed = 0;
    for (let step = 0; step < 400; step++) {
      const what = random(10);
      if (what === 0) query = pick(["", "user", "t", "post", "nothing at all"]);
      else if (what === 1) {
        const key = pick(["users", "auth", "admin", "section:Drafts", "section:Schema Connections"]);
        const next = new Set(closed);
        if (!next.delete(key)) next.add(key);
        closed = next;
      } else workspace = pick(edits)(workspace);
      const before = derived;
      derived = deriveSidebar(derived, workspace, query, closed);
      if (derived.shape === before.shape && derived !== before) followed++;
      expect(drawn(derived), `step ${step}`).toEqual(drawn(deriveSidebar(null, workspace, query, closed)));
    }
    // The walk took the quick way often enough for the comparison to mean something.
    expect(followed).toBeGreaterThan(50);
  });

  it("follows files that come, go and move in the order as full derivations would", () => {
    // A fixed pseudo-random walk, as an outside change leaves the documents: one taken out, one
    // put in at some place and folder, one moved to another place and folder, one edited in place.
    let seed = 11;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pick = <T>(items: readonly T[]): T => items[random(items.length)]!;
    const folderIds = ["users", "auth", "admin", "gone", undefined];
    const placed = (d: WorkspaceDocument): WorkspaceDocument => {
      const { folderId: _, ...rest } = d;
      const folderId = pick(folderIds);
      return folderId === undefined ? rest : { ...rest, folderId };
    };
    const insert = (list: WorkspaceDocument[], document: WorkspaceDocument) => {
      const at = random(list.length + 1);
      return [...list.slice(0, at), document, ...list.slice(at)];
    };
    let fresh = 0;
    const edits: Array<(documents: WorkspaceDocument[]) => WorkspaceDocument[]> = [
      (list) => insert(list, placed({ ...pick(list), id: `came-${fresh++}`, name: pick(["In", "Users", ""]) })),
      (list) => (list.length > 3 ? list.filter((d) => d !== pick(list)) : list),
      (list) => {
        const moved = pick(list);
        return insert(
          list.filter((d) => d !== moved),
          placed(moved),
        );
      },
      (list) => list.map((d) => (d === pick(list) ? { ...d, name: `${d.name}'` } : d)),
      (list) => {
        // Two at once: one goes, one comes.
        const gone = pick(list);
        return insert(
          list.filter((d) => d !== gone),
          placed({ ...pick(list), id: `came-${fresh++}` }),
        );
      },
    ];
    let workspace = base;
    let closed: ReadonlySet<string> = new Set();
    let query = "";
    let derived = deriveSidebar(null, workspace, query, closed);
    let followed = 0;
    for (let step = 0; step < 300; step++) {
      const what = random(12);
      if (what === 0) query = pick(["", "", "user"]);
      else if (what === 1) {
        const key = pick(["users", "auth", "admin", "section:Drafts"]);
        const next = new Set(closed);
        if (!next.delete(key)) next.add(key);
        closed = next;
      } else workspace = { ...workspace, documents: pick(edits)(workspace.documents) };
      const before = derived;
      derived = deriveSidebar(derived, workspace, query, closed);
      if (derived.shape !== before.shape && derived.listing.schemas === before.listing.schemas) followed++;
      expect(drawn(derived), `step ${step}`).toEqual(drawn(deriveSidebar(null, workspace, query, closed)));
    }
    expect(followed).toBeGreaterThan(50);
  });
});
