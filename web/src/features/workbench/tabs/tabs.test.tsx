import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { UpdateController, UpdateProvider } from "@/app/updates";
import {
  closeDocumentTab,
  createSchemaConnectionDocument,
  openDocumentTab,
  pinDocumentTab,
  reorderDocumentTabs,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import { fillDomGaps, fillPointerAndDragEvents } from "@/ui/testing/dom-gaps";
import { openCookiesTab, openSettingsTab } from "../document-actions";
import { inConflict, outlineWorkspace } from "../sidebar/testing";
import { DocumentTabs } from "./document-tabs";

beforeAll(() => {
  fillDomGaps();
  fillPointerAndDragEvents();
});

/** The strip over a workspace that the real reducers edit, as the shell does. */
function renderTabs(initial: Workspace) {
  let current = initial;
  const save = vi.fn();
  const closeOther = vi.fn();
  function Shell() {
    const [workspace, setWorkspace] = useState(initial);
    current = workspace;
    const edit = (change: (w: Workspace) => Workspace) => setWorkspace((w) => change(w));
    return (
      <DocumentTabs
        workspace={workspace}
        cookieCount={2}
        onOpen={(id) => edit((w) => openDocumentTab(w, id))}
        onClose={(id) => edit((w) => closeDocumentTab(w, id))}
        onPin={(id) => edit((w) => pinDocumentTab(w, id))}
        onDuplicate={vi.fn()}
        onCloseOther={closeOther}
        onCloseAll={vi.fn()}
        onReorder={(moved, target) => edit((w) => reorderDocumentTabs(w, moved, target))}
        onOpenCookies={() => edit(openCookiesTab)}
        onCloseCookies={vi.fn()}
        onOpenSettings={() => edit(openSettingsTab)}
        onCloseSettings={vi.fn()}
        onOpenVariables={vi.fn()}
        onCloseVariables={vi.fn()}
        onNew={vi.fn()}
        onNewExtension={vi.fn()}
        onSave={save}
      />
    );
  }
  const services = { lifecycle: {} } as unknown as ApplicationServices;
  render(
    <ApplicationServicesProvider services={services}>
      <UpdateProvider controller={new UpdateController()}>
        <Shell />
      </UpdateProvider>
    </ApplicationServicesProvider>,
  );
  return { workspace: () => current, save, closeOther };
}

function withTabs(open: string[], active: string, patch: Partial<Workspace["ui"]> = {}): Workspace {
  const workspace = outlineWorkspace([
    { id: "a", name: "Alpha" },
    { id: "b", name: "Beta" },
    { id: "c", name: "Gamma" },
  ]);
  return { ...workspace, ui: { ...workspace.ui, openDocumentIds: open, activeDocumentId: active, ...patch } };
}

const tab = (id: string) => document.getElementById(`document-tab-${id}`)!;
const shownOrder = () => screen.getAllByRole("tab").map((t) => t.id.replace("document-tab-", ""));

describe("document tabs", () => {
  it("moves a document tab with Alt+Shift+Arrow, never past either end, keeping its focus", () => {
    const { workspace } = renderTabs(withTabs(["a", "b", "c"], "b"));
    tab("b").focus();
    fireEvent.keyDown(tab("b"), { key: "ArrowRight", altKey: true, shiftKey: true });
    expect(workspace().ui.openDocumentIds).toEqual(["a", "c", "b"]);
    expect(document.activeElement).toBe(tab("b"));
    expect(tab("b")).toHaveAttribute("aria-selected", "true");
    const atEnd = workspace();
    fireEvent.keyDown(tab("b"), { key: "ArrowRight", altKey: true, shiftKey: true });
    expect(workspace()).toBe(atEnd);
    fireEvent.keyDown(tab("a"), { key: "ArrowLeft", altKey: true, shiftKey: true });
    expect(workspace()).toBe(atEnd);
    fireEvent.keyDown(tab("b"), { key: "ArrowLeft", altKey: true, shiftKey: true });
    expect(shownOrder()).toEqual(["a", "b", "c"]);
  });

  it("cannot move a lone tab, and Alt+Shift+Arrow on a workspace tab only moves the focus", () => {
    const { workspace } = renderTabs(withTabs(["a"], "a", { settingsTabOpen: true }));
    const before = workspace();
    fireEvent.keyDown(tab("a"), { key: "ArrowRight", altKey: true, shiftKey: true });
    expect(workspace()).toBe(before);
    fireEvent.keyDown(tab("workspace-settings-tab"), { key: "ArrowLeft", altKey: true, shiftKey: true });
    expect(workspace().ui.openDocumentIds).toEqual(["a"]);
    expect(document.activeElement).toBe(tab("a"));
  });

  it("walks every tab with the arrows, wrapping at the ends, and jumps with Home and End", () => {
    const { workspace } = renderTabs(withTabs(["a", "b"], "b", { cookiesTabOpen: true, settingsTabOpen: true }));
    expect(shownOrder()).toEqual(["a", "b", "workspace-cookies-tab", "workspace-settings-tab"]);
    fireEvent.keyDown(tab("b"), { key: "End" });
    expect(workspace().ui.settingsTabActive).toBe(true);
    expect(document.activeElement).toBe(tab("workspace-settings-tab"));
    fireEvent.keyDown(tab("workspace-settings-tab"), { key: "ArrowRight" });
    expect(workspace().ui).toMatchObject({ activeDocumentId: "a", settingsTabActive: false });
    expect(tab("a")).toHaveAttribute("aria-selected", "true");
    fireEvent.keyDown(tab("a"), { key: "ArrowLeft" });
    expect(tab("workspace-settings-tab")).toHaveAttribute("aria-selected", "true");
    fireEvent.keyDown(tab("workspace-settings-tab"), { key: "Home" });
    expect(document.activeElement).toBe(tab("a"));
  });

  it("drags a tab past its neighbour's middle to reorder, pinning a preview tab once it moves", () => {
    const { workspace } = renderTabs(withTabs(["a", "b", "c"], "a", { previewDocumentId: "a" }));
    const list = screen.getByRole("tablist");
    list.getBoundingClientRect = () => ({ left: 0, right: 300 }) as DOMRect;
    for (const [at, id] of ["a", "b", "c"].entries()) {
      const wrapper = document.querySelector<HTMLElement>(`[data-document-id="${id}"]`)!;
      wrapper.getBoundingClientRect = () => ({ left: at * 100, right: at * 100 + 96, width: 96 }) as DOMRect;
    }
    // Under the activation distance the press stays a click.
    fireEvent.pointerDown(tab("a"), { button: 0, pointerId: 3, clientX: 10 });
    fireEvent.pointerMove(tab("a"), { pointerId: 3, clientX: 13 });
    fireEvent.pointerUp(tab("a"), { pointerId: 3, clientX: 13 });
    expect(workspace().ui).toMatchObject({ openDocumentIds: ["a", "b", "c"], previewDocumentId: "a" });

    // Moved and brought back: pinned, not reordered.
    fireEvent.pointerDown(tab("a"), { button: 0, pointerId: 4, clientX: 10 });
    fireEvent.pointerMove(tab("a"), { pointerId: 4, clientX: 30 });
    expect(workspace().ui.previewDocumentId).toBeNull();
    fireEvent.pointerMove(tab("a"), { pointerId: 4, clientX: 10 });
    fireEvent.pointerUp(tab("a"), { pointerId: 4, clientX: 10 });
    expect(workspace().ui.openDocumentIds).toEqual(["a", "b", "c"]);

    // Another pointer's events are no part of the drag; past b's middle the tab lands after b.
    fireEvent.pointerDown(tab("a"), { button: 0, pointerId: 5, clientX: 10 });
    fireEvent.pointerMove(tab("a"), { pointerId: 6, clientX: 250 });
    fireEvent.pointerMove(tab("a"), { pointerId: 5, clientX: 70 });
    const neighbour = document.querySelector<HTMLElement>('[data-document-id="b"]')!;
    expect(neighbour.style.getPropertyValue("--document-tab-translate-x")).toBe("-100px");
    fireEvent.pointerUp(tab("a"), { pointerId: 5, clientX: 70 });
    expect(workspace().ui.openDocumentIds).toEqual(["b", "a", "c"]);
  });

  interface SaveCase {
    saved?: boolean;
    changed?: boolean;
    schema?: boolean;
    settings?: boolean;
  }
  it.each<[string, SaveCase, string | null]>([
    ["a new request with content", { saved: false }, "Save document"],
    ["a saved request with changes", { changed: true }, "Save changes"],
    ["a clean saved request", {}, null],
    ["a schema connection", { schema: true }, null],
    ["a workspace tab in front", { changed: true, settings: true }, null],
  ])("the save button for %s", async (_name, state, expected) => {
    let workspace = withTabs(["a"], "a", state.settings ? { settingsTabOpen: true, settingsTabActive: true } : {});
    const [first] = workspace.documents as [RequestDocument];
    const document = state.schema
      ? { ...createSchemaConnectionDocument(), id: "a", name: "Alpha", saved: true }
      : {
          ...first,
          saved: state.saved ?? true,
          savedRequest: first.request,
          request: { ...first.request, url: state.changed || state.saved === false ? "https://api.test" : "" },
        };
    workspace = { ...workspace, documents: [document, ...workspace.documents.slice(1)] };
    const { save } = renderTabs(workspace);
    const button = screen.queryByRole("button", { name: "Save document" });
    if (expected === null) {
      expect(button).toBeNull();
      return;
    }
    expect(button?.getAttribute("title")).toMatch(new RegExp(`^${expected} · `));
    await userEvent.click(button!);
    expect(save).toHaveBeenCalledOnce();
  });

  it("opens a tab's own menu on a right click, one menu at a time", async () => {
    const { closeOther } = renderTabs(withTabs(["a", "b"], "a"));
    fireEvent.contextMenu(tab("a"));
    expect(await screen.findByRole("menu", { name: "Tab actions for Alpha" })).toBeInTheDocument();
    fireEvent.contextMenu(tab("b"));
    const menu = await screen.findByRole("menu", { name: "Tab actions for Beta" });
    expect(screen.queryByRole("menu", { name: "Tab actions for Alpha" })).toBeNull();
    await userEvent.click(within(menu).getByRole("menuitem", { name: /^Close other tabs/ }));
    expect(closeOther).toHaveBeenCalledWith("b");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("marks each document in conflict with its file, and no other", () => {
    renderTabs(inConflict(withTabs(["a", "b"], "a"), ["b"]));
    const marked = (id: string) => document.querySelector(`[data-document-id="${id}"] [data-file-conflict]`) !== null;
    expect([marked("a"), marked("b")]).toEqual([false, true]);
    expect(screen.getByRole("img", { name: "Changed on disk while edited here" })).toBeInTheDocument();
  });
});
