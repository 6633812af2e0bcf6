import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { pinDocumentTab, previewDocumentTab, removeDocument, type Workspace } from "@/model/workspace";
import { fillDomGaps, fillPointerAndDragEvents } from "@/ui/testing/dom-gaps";
import { deleteFolder, moveDocuments, moveFolder, reorderSidebarItem } from "../document-actions";
import { DocumentSidebar } from "./document-sidebar";
import { outlineWorkspace } from "./testing";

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
