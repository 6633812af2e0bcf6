import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  createExtensionDocument,
  createGraphqlDocument,
  createHttpDocument,
  createWorkspace,
  openDocumentTab,
  type RequestDocument,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { bindingConditions, useWorkbenchBindings, type BindingState } from "./use-workbench-bindings";
import { workbenchCommands, type RequestViewHandle, type WorkbenchCommandActions } from "./workbench-commands";

function actionSpies(): WorkbenchCommandActions {
  return {
    save: vi.fn(),
    revert: vi.fn(),
    duplicate: vi.fn(),
    openSchema: vi.fn(),
    newDocument: vi.fn(),
    openCookies: vi.fn(),
    openSettings: vi.fn(),
    openVariables: vi.fn(),
    toggleSidebar: vi.fn(),
    setView: vi.fn(),
  };
}

function workspaceWith(document: WorkspaceDocument, ui: Partial<Workspace["ui"]> = {}): Workspace {
  const base = createWorkspace("w");
  const opened = openDocumentTab({ ...base, documents: [document] }, document.id);
  return { ...opened, ui: { ...opened.ui, ...ui } };
}

function savedRequest(url = "https://a.test"): RequestDocument {
  const document = createHttpDocument();
  const request = { ...document.request, url };
  return { ...document, name: "Users", saved: true, request, savedRequest: request };
}

const ids = (workspace: Workspace, requestView: RequestViewHandle | null = null) =>
  workbenchCommands({ workspace, requestView: () => requestView, actions: actionSpies() }).map((c) => c.id);

const ALWAYS = [
  "new",
  "new-other",
  "new-schema",
  "cookies",
  "workspace-settings",
  "variables",
  "sidebar",
  "canvas",
  "horizontal",
  "vertical",
];

describe("the command list", () => {
  it.each([
    ["a clean saved request", workspaceWith(savedRequest()), ["send", "duplicate", "focus-url"]],
    [
      "a changed saved request",
      workspaceWith({ ...savedRequest(), request: { ...savedRequest().request, url: "https://changed.test" } }),
      ["send", "save", "discard", "duplicate", "focus-url"],
    ],
    ["an empty draft", workspaceWith(createHttpDocument()), ["send", "save", "duplicate", "focus-url"]],
    ["a GraphQL draft", workspaceWith(createGraphqlDocument()), ["send", "save", "duplicate", "schema", "focus-url"]],
    [
      "a request behind the cookies tab",
      workspaceWith(savedRequest(), { cookiesTabOpen: true, cookiesTabActive: true }),
      [],
    ],
    ["an unsaved extension document", workspaceWith(createExtensionDocument("x.y", "Ext", 1, {})), ["save-extension"]],
  ])("for %s", (_case, workspace, expected) => {
    expect(ids(workspace)).toEqual([...expected, ...ALWAYS]);
  });

  it("titles the new-request commands after the last kind the user opened", () => {
    const commands = (kind: "http" | "graphql") =>
      workbenchCommands({
        workspace: { ...createWorkspace("w"), ui: { ...createWorkspace("w").ui, lastRequestKind: kind } },
        requestView: () => null,
        actions: actionSpies(),
      }).filter((c) => c.id.startsWith("new-") || c.id === "new");
    expect(commands("http").map((c) => c.title)).toEqual([
      "New HTTP request",
      "New GraphQL request",
      "New GraphQL schema",
    ]);
    expect(commands("graphql").map((c) => c.title)).toEqual([
      "New GraphQL request",
      "New HTTP request",
      "New GraphQL schema",
    ]);
  });

  it("names saving and discarding by whether the document was ever saved", () => {
    const changed = { ...savedRequest(), request: { ...savedRequest().request, url: "https://b.test" } };
    const draft = { ...createHttpDocument(), request: { ...createHttpDocument().request, url: "https://c.test" } };
    const titles = (document: RequestDocument) =>
      workbenchCommands({ workspace: workspaceWith(document), requestView: () => null, actions: actionSpies() })
        .filter((c) => c.id === "save" || c.id === "discard")
        .map((c) => c.title);
    expect(titles(changed)).toEqual(["Save document changes", "Revert unsaved changes"]);
    expect(titles(draft)).toEqual(["Save document", "Discard draft"]);
  });
});

const READY: BindingState = {
  workspaceActive: true,
  dialog: null,
  historicalChoicePending: false,
  releaseNotesShown: false,
  openDocumentTabs: 1,
};

interface HarnessProps {
  workspace: Workspace;
  actions: WorkbenchCommandActions;
  view: RequestViewHandle;
  state?: Partial<BindingState>;
  togglePalette?: () => void;
}

function Harness({ workspace, actions, view, state = {}, togglePalette = () => {} }: HarnessProps) {
  useWorkbenchBindings({
    commands: workbenchCommands({ workspace, requestView: () => view, actions }),
    conditions: bindingConditions({ ...READY, ...state }),
    togglePalette,
    closeDocument: () => {},
    closeOtherDocuments: () => {},
    closeAllDocuments: () => {},
    focusPasteTarget: () => {},
  });
  return <input aria-label="Request URL" defaultValue="https://a.test" />;
}

const CTRL_S = { key: "s", code: "KeyS", ctrlKey: true };
const CTRL_ENTER = { key: "Enter", code: "Enter", ctrlKey: true };

function press(target: Element, init: KeyboardEventInit) {
  const notPrevented = fireEvent.keyDown(target, init);
  fireEvent.keyUp(target, init);
  return !notPrevented;
}

describe("keyboard bindings", () => {
  const view = () => ({ send: vi.fn(), focusUrl: vi.fn() });

  it.each([
    ["an extension document with changes", true, createExtensionDocument("x.y", "Ext", 1, {})],
    ["an unsaved request", true, createHttpDocument()],
    ["a clean saved request", false, savedRequest()],
  ])("Ctrl+S with %s saves it: %s", (_case, saves, active) => {
    const actions = actionSpies();
    render(<Harness workspace={workspaceWith(active)} actions={actions} view={view()} />);
    press(document.body, CTRL_S);
    expect(actions.save).toHaveBeenCalledTimes(saves ? 1 : 0);
    if (saves) expect(actions.save).toHaveBeenCalledWith(active.id);
  });

  it("Ctrl+Enter inside the URL field sends the request and keeps the browser's default from running", () => {
    const handle = view();
    render(<Harness workspace={workspaceWith(savedRequest())} actions={actionSpies()} view={handle} />);
    const field = screen.getByLabelText("Request URL");
    field.focus();
    expect(press(field, CTRL_ENTER)).toBe(true);
    expect(handle.send).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the cookies tab is active", { cookiesTabOpen: true, cookiesTabActive: true }, {}],
    ["a dialog is open", {}, { dialog: "new-workspace" }],
    ["the release notes are shown", {}, { releaseNotesShown: true }],
    ["a historical choice is pending", {}, { historicalChoicePending: true }],
  ])("Ctrl+Enter does nothing while %s", (_case, ui, state) => {
    const handle = view();
    render(
      <Harness workspace={workspaceWith(savedRequest(), ui)} actions={actionSpies()} view={handle} state={state} />,
    );
    const field = screen.getByLabelText("Request URL");
    field.focus();
    press(field, CTRL_ENTER);
    expect(handle.send).not.toHaveBeenCalled();
  });

  it("Ctrl+K and Ctrl+P toggle the palette, also while the palette is the open dialog, but not over another", () => {
    const toggle = vi.fn();
    const props = {
      workspace: workspaceWith(savedRequest()),
      actions: actionSpies(),
      view: view(),
      togglePalette: toggle,
    };
    const { rerender } = render(<Harness {...props} />);
    press(document.body, { key: "k", code: "KeyK", ctrlKey: true });
    rerender(<Harness {...props} state={{ dialog: "palette" }} />);
    press(document.body, { key: "p", code: "KeyP", ctrlKey: true });
    rerender(<Harness {...props} state={{ dialog: "new-environment" }} />);
    press(document.body, { key: "k", code: "KeyK", ctrlKey: true });
    rerender(<Harness {...props} state={{ releaseNotesShown: true }} />);
    press(document.body, { key: "k", code: "KeyK", ctrlKey: true });
    expect(toggle).toHaveBeenCalledTimes(3);
  });

  it("Ctrl+Shift+2 sets the horizontal layout and Ctrl+O does nothing", () => {
    const actions = actionSpies();
    render(<Harness workspace={workspaceWith(savedRequest())} actions={actions} view={view()} />);
    press(document.body, { key: "@", code: "Digit2", ctrlKey: true, shiftKey: true });
    expect(actions.setView).toHaveBeenCalledWith("horizontal");
    expect(press(document.body, { key: "o", code: "KeyO", ctrlKey: true })).toBe(false);
  });

  it("turns the paste target binding on only for a workbench without open tabs and without a dialog", () => {
    expect(bindingConditions({ ...READY, openDocumentTabs: 0 }).pasteCurl).toBe(true);
    expect(bindingConditions({ ...READY, openDocumentTabs: 1 }).pasteCurl).toBe(false);
    expect(bindingConditions({ ...READY, openDocumentTabs: 0, dialog: "palette" }).pasteCurl).toBe(false);
    expect(bindingConditions({ ...READY, releaseNotesShown: true }).closeDocument).toBe(true);
  });
});
