import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { pinDocumentTab, previewDocumentTab, removeDocument, type Workspace } from "@/model/workspace";
import { fillDomGaps, fillPointerAndDragEvents } from "@/ui/testing/dom-gaps";
import { deleteFolder, moveDocuments, moveFolder, reorderSidebarItem } from "../document-actions";
import { DocumentSidebar } from "./document-sidebar";
import { inConflict, outlineWorkspace } from "./testing";

beforeAll(() => {
  fillDomGaps();
  fillPointerAndDragEvents();
});

/** Drag data as a browser keeps it between dragstart and drop: types read as "" when unset. */
class DragData {
  private readonly items = new Map<string, string>();
  effectAllowed = "all";
  dropEffect = "none";
  setData(type: string, value: string) {
    this.items.set(type, value);
  }
  getData(type: string) {
    return this.items.get(type) ?? "";
  }
  get types() {
    return [...this.items.keys()];
  }
}

/** The sidebar over a workspace that the real reducers edit, as the shell does. */
function renderSidebar(initial: Workspace) {
  let current = initial;
  const rename = vi.fn();
  const duplicate = vi.fn();
  function Shell() {
    const [workspace, setWorkspace] = useState(initial);
    current = workspace;
    const edit = (change: (w: Workspace) => Workspace) => setWorkspace((w) => change(w));
    return (
      <DocumentSidebar
        workspace={workspace}
        onOpen={(id) => edit((w) => previewDocumentTab(w, id))}
        onPin={(id) => edit((w) => pinDocumentTab(w, id))}
        onNew={vi.fn()}
        onNewExtension={vi.fn()}
        onNewFolder={vi.fn()}
        onDuplicate={duplicate}
        onDiscard={(id) => edit((w) => removeDocument(w, id))}
        onDiscardAll={vi.fn()}
        onDelete={(id) => edit((w) => removeDocument(w, id))}
        onRename={rename}
        onMoveDocument={(id, folderId) => edit((w) => moveDocuments(w, [id], folderId))}
        onMoveDocuments={(ids, folderId) => edit((w) => moveDocuments(w, ids, folderId))}
        onReorderDocument={(dragged, target, position) => edit((w) => reorderSidebarItem(w, dragged, target, position))}
        onMoveFolder={(id, parentId) => edit((w) => moveFolder(w, id, parentId))}
        onRenameFolder={vi.fn()}
        onDeleteFolder={(id) => edit((w) => deleteFolder(w, id))}
        onOpenFolder={vi.fn()}
      />
    );
  }
  const view = render(<Shell />);
  return { view, workspace: () => current, rename, duplicate };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-sidebar-document-id="${id}"]`)!;
const rowButton = (id: string) => row(id).querySelector("button")!;
const folderSection = (name: string) => screen.getByRole("region", { name });
const folderHeader = (name: string) => folderSection(name).firstElementChild as HTMLElement;
const titlesIn = (name: string) =>
  [...folderSection(name).querySelectorAll("[data-sidebar-document-id] [data-document-name]")].map(
    (t) => t.textContent,
  );
const folderOf = (workspace: Workspace, id: string) => workspace.documents.find((d) => d.id === id)?.folderId;

function drag(source: HTMLElement, target: HTMLElement, at: { clientY?: number } = {}) {
  const data = new DragData();
  fireEvent.dragStart(source, { dataTransfer: data });
  fireEvent.dragOver(target, { dataTransfer: data, ...at });
  fireEvent.drop(target, { dataTransfer: data, ...at });
  fireEvent.dragEnd(source, { dataTransfer: data });
  return data;
}

const team = outlineWorkspace(
  [
    { id: "a", name: "Alpha" },
    { id: "b", name: "Beta" },
    { id: "c", name: "Gamma" },
    { id: "d", name: "Delta" },
    { id: "t", name: "Token", folder: "auth", method: "POST" },
  ],
  [
    { id: "auth", name: "Auth" },
    { id: "users", name: "Users" },
    { id: "admin", name: "Admin", parent: "users" },
  ],
);

describe("document sidebar", () => {
  it("tells an empty workspace how to start, and a search that finds nothing so", async () => {
    const empty = outlineWorkspace([]);
    renderSidebar(empty);
    expect(screen.getByText("Create a request or folder to get started.")).toBeInTheDocument();
    await userEvent.type(screen.getByRole("searchbox", { name: "Search documents" }), "x");
    expect(screen.getByText("No matching documents.")).toBeInTheDocument();
  });

  it("moves a Shift-click selection dropped on a folder together and clears it; an unselected row moves alone", () => {
    const { workspace } = renderSidebar(team);
    for (const id of ["a", "b", "c"]) fireEvent.click(rowButton(id), { shiftKey: true });
    expect(["a", "b", "c", "d"].map((id) => row(id).dataset.selected)).toEqual(["true", "true", "true", undefined]);
    const data = drag(row("b"), folderHeader("Auth"));
    expect(JSON.parse(data.getData("application/x-yorl-documents"))).toEqual(["a", "b", "c"]);
    expect(["a", "b", "c", "d"].map((id) => folderOf(workspace(), id))).toEqual(["auth", "auth", "auth", undefined]);
    expect(document.querySelectorAll("[data-selected=true]")).toHaveLength(0);

    fireEvent.click(rowButton("a"), { shiftKey: true });
    drag(row("d"), folderHeader("Users"));
    expect(["a", "d"].map((id) => folderOf(workspace(), id))).toEqual(["auth", "users"]);
  });

  it("drops before a row from its upper half and after it from its lower half, into that row's folder", () => {
    const { workspace } = renderSidebar(team);
    const target = row("t");
    target.getBoundingClientRect = () =>
      ({ top: 100, bottom: 130, height: 30, left: 0, right: 200, width: 200 }) as DOMRect;
    const data = new DragData();
    fireEvent.dragStart(row("a"), { dataTransfer: data });
    fireEvent.dragOver(target, { dataTransfer: data, clientY: 110 });
    expect(target.querySelector("[data-drop-indicator]")).toHaveAttribute("data-drop-indicator", "before");
    fireEvent.dragOver(target, { dataTransfer: data, clientY: 120 });
    expect(target.querySelector("[data-drop-indicator]")).toHaveAttribute("data-drop-indicator", "after");
    fireEvent.dragOver(target, { dataTransfer: data, clientY: 105 });
    fireEvent.drop(target, { dataTransfer: data, clientY: 105 });
    expect(folderOf(workspace(), "a")).toBe("auth");
    expect(titlesIn("Auth")).toEqual(["Alpha", "Token"]);
    expect(target.querySelector("[data-drop-indicator]")).toBeNull();

    drag(row("b"), row("t"), { clientY: 125 });
    expect(titlesIn("Auth")).toEqual(["Alpha", "Token", "Beta"]);
  });

  it("a folder dragged onto its own subfolder stays where it is; onto another folder it moves in", () => {
    const { workspace } = renderSidebar(team);
    const before = workspace();
    drag(folderHeader("Users"), folderHeader("Admin"));
    expect(workspace()).toBe(before);
    drag(folderHeader("Users"), folderHeader("Auth"));
    expect(workspace().extraResources?.find((r) => r.id === "users")?.folderId).toBe("auth");
  });

  it("renames and duplicates a focused row with Cmd or Ctrl, out of reach of page-wide bindings", () => {
    const { rename, duplicate } = renderSidebar(team);
    const pageWide = vi.fn();
    document.addEventListener("keydown", pageWide);
    try {
      fireEvent.keyDown(rowButton("a"), { key: "R", metaKey: true });
      fireEvent.keyDown(rowButton("b"), { key: "d", ctrlKey: true });
    } finally {
      document.removeEventListener("keydown", pageWide);
    }
    expect(rename).toHaveBeenCalledWith("a");
    expect(duplicate).toHaveBeenCalledWith("b");
    expect(pageWide).not.toHaveBeenCalled();
  });

  it("asks before Backspace or Delete on a focused saved row deletes it, and deletes from its menu", async () => {
    const { workspace } = renderSidebar(team);
    const ids = () => workspace().documents.map((d) => d.id);
    expect(workspace().documents.find((d) => d.id === "a")?.saved).toBe(true);
    fireEvent.keyDown(rowButton("a"), { key: "Backspace" });
    const ask = await screen.findByRole("alertdialog", { name: "Delete Alpha?" });
    expect(ids()).toContain("a");
    await userEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(ids()).toContain("a");
    fireEvent.keyDown(rowButton("a"), { key: "Delete" });
    await userEvent.click(
      within(await screen.findByRole("alertdialog", { name: "Delete Alpha?" })).getByRole("button", {
        name: "Delete",
      }),
    );
    expect(ids()).not.toContain("a");
    await userEvent.click(screen.getByRole("button", { name: "Document actions for Beta" }));
    const menu = await screen.findByRole("menu", { name: "Actions for Beta" });
    await userEvent.click(within(menu).getByRole("menuitem", { name: /^Delete/ }));
    expect(workspace().documents.map((d) => d.id)).not.toContain("b");
    expect(screen.queryByRole("menu", { name: "Actions for Beta" })).toBeNull();
  });

  it("offers a folder neither itself nor a folder below it to move into", async () => {
    const { workspace } = renderSidebar(team);
    await userEvent.click(screen.getByRole("button", { name: "Folder actions for Users" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Move to…" }));
    const choices = await screen.findByRole("menu", { name: "Move to folder" });
    const items = within(choices).getAllByRole("menuitem");
    expect(items.map((i) => [i.textContent, (i as HTMLButtonElement).disabled])).toEqual([
      ["Root", true],
      ["Auth", false],
    ]);
    await userEvent.click(items[1]!);
    expect(workspace().extraResources?.find((r) => r.id === "users")?.folderId).toBe("auth");
  });

  it("marks the open document active, but none while a workspace tab is shown", async () => {
    const { workspace, view } = renderSidebar(team);
    await userEvent.dblClick(rowButton("b"));
    // The clicks of the double click opened it in the preview tab; the double click pinned it.
    expect(workspace().ui).toMatchObject({ activeDocumentId: "b", previewDocumentId: null });
    expect(rowButton("b")).toHaveAttribute("aria-current", "page");
    view.unmount();
    renderSidebar({
      ...team,
      ui: { ...team.ui, activeDocumentId: "b", openDocumentIds: ["b"], settingsTabOpen: true, settingsTabActive: true },
    });
    expect(document.querySelector("[aria-current]")).toBeNull();
  });
});

describe("a sidebar of ten thousand documents", () => {
  // jsdom lays nothing out: the scroll box is 600 pixels high, its content as high as the height
  // set on its first child, and scrolling it by script moves it and tells its listeners.
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
    Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return Number.parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? "") || 0;
      },
    });
    HTMLElement.prototype.scrollTo = function (this: HTMLElement, options?: ScrollToOptions | number) {
      if (typeof options === "object" && options.top !== undefined) this.scrollTop = options.top;
      // A browser tells of a scroll after the script that scrolled, never within it.
      queueMicrotask(() => act(() => void this.dispatchEvent(new Event("scroll"))));
    };
  });
  afterAll(() => {
    delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
    delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
  });

  const FOLDERS = 20;
  const PER_FOLDER = 500;
  const name = (n: number) => `Request ${String(n).padStart(5, "0")}`;
  const large = outlineWorkspace(
    Array.from({ length: FOLDERS * PER_FOLDER }, (_, n) => ({
      id: `r${n}`,
      name: name(n),
      folder: `f${Math.floor(n / PER_FOLDER)}`,
      url: `https://api.test/items/${n}`,
    })),
    Array.from({ length: FOLDERS }, (_, f) => ({ id: `f${f}`, name: `Folder ${String(f).padStart(2, "0")}` })),
  );
  const drawnRows = () => document.querySelectorAll("[data-sidebar-document-id]").length;
  const scroller = () => screen.getByTestId("document-tree").parentElement!.parentElement!;
  const scrollTo = (top: number) =>
    act(() => {
      scroller().scrollTop = top;
      fireEvent.scroll(scroller());
    });

  it("draws only the rows in view, wherever the list is scrolled", async () => {
    renderSidebar(large);
    expect(row("r0")).not.toBeNull();
    expect(drawnRows()).toBeGreaterThan(10);
    expect(drawnRows()).toBeLessThan(60);
    // Every row has its place: the list box is as high as all of them.
    const box = screen.getByTestId("document-tree").parentElement!;
    expect(Number.parseFloat(box.style.height)).toBe((FOLDERS + FOLDERS * PER_FOLDER) * 28);

    // Half-way down: the rows of folder 10, inside that folder's region.
    scrollTo(28 * (10 * (PER_FOLDER + 1) + 250));
    await waitFor(() => expect(row("r5249")).not.toBeNull());
    expect(row("r0")).toBeNull();
    expect(drawnRows()).toBeLessThan(60);
    expect(titlesIn("Folder 10")).toContain(name(5249));
    expect(folderSection("Folder 10").querySelector("[data-folder-name]")).toBeNull();
  });

  it("steps with the arrow keys and goes to the last row with End, scrolling to it", async () => {
    renderSidebar(large);
    act(() => rowButton("r0").focus());
    fireEvent.keyDown(rowButton("r0"), { key: "ArrowDown" });
    await waitFor(() => expect(document.activeElement).toBe(rowButton("r1")));
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    await waitFor(() => expect(document.activeElement).toBe(rowButton(`r${FOLDERS * PER_FOLDER - 1}`)));
    expect(scroller().scrollTop).toBeGreaterThan(28 * FOLDERS * PER_FOLDER - 600 - 28);
    expect(row("r0")).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    await waitFor(() => expect(document.activeElement).toBe(rowButton(`r${FOLDERS * PER_FOLDER - 2}`)));
    // Up from a folder's first document reaches the folder's header.
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    await waitFor(() => expect(document.activeElement).toBe(folderHeader("Folder 00").querySelector("button")));
    expect(scroller().scrollTop).toBe(0);

    // The focused row stays drawn, and its keys work, while the list is scrolled away from it.
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    await waitFor(() => expect(document.activeElement).toBe(rowButton("r0")));
    scrollTo(28 * (16 * (PER_FOLDER + 1) + 1));
    await waitFor(() => expect(row("r8000")).not.toBeNull());
    expect(document.activeElement).toBe(rowButton("r0"));
    fireEvent.keyDown(rowButton("r0"), { key: "Backspace" });
    expect(await screen.findByRole("alertdialog", { name: `Delete ${name(0)}?` })).toBeInTheDocument();
  });

  it("finds a row far out of view by search, and opens it", async () => {
    const { workspace } = renderSidebar(large);
    scrollTo(28 * 3000);
    await waitFor(() => expect(row("r0")).toBeNull());
    expect(row("r9876")).toBeNull();
    await userEvent.type(screen.getByRole("searchbox", { name: "Search documents" }), name(9876));
    await waitFor(() => expect(row("r9876")).not.toBeNull());
    expect(drawnRows()).toBe(1);
    expect(titlesIn("Folder 19")).toEqual([name(9876)]);
    await userEvent.click(rowButton("r9876"));
    expect(workspace().ui.activeDocumentId).toBe("r9876");
  });

  it("drags a row out of view of its folder's header into another folder, and beside a row", async () => {
    const { workspace } = renderSidebar(large);
    // The last rows of folder 14 with the header of folder 15 below them.
    scrollTo(28 * (15 * (PER_FOLDER + 1) - 10));
    await waitFor(() => expect(row("r7499")).not.toBeNull());
    expect(folderSection("Folder 14").querySelector("[data-folder-name]")).toBeNull();
    drag(row("r7495"), folderHeader("Folder 15"));
    expect(folderOf(workspace(), "r7495")).toBe("f15");

    const target = row("r7498");
    target.getBoundingClientRect = () =>
      ({ top: 100, bottom: 128, height: 28, left: 0, right: 200, width: 200 }) as DOMRect;
    drag(row("r7490"), target, { clientY: 120 });
    const folderIds = new Map(workspace().documents.map((d) => [d.id, d.folderId]));
    const inFolder14 = workspace()
      .ui.sidebarItemOrder.filter((id) => folderIds.get(id) === "f14")
      .slice(-3);
    expect(inFolder14).toEqual(["r7498", "r7490", "r7499"]);
  });

  it("marks each document in conflict with its file on its row, and no other", () => {
    renderSidebar(inConflict(team, ["b", "d"]));
    const marked = ["a", "b", "c", "d"].filter((id) => row(id)?.querySelector("[data-file-conflict]"));
    expect(marked).toEqual(["b", "d"]);
  });
});
