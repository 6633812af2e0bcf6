import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import {
  createExtensionDocument,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { CommandPalette, type QuickAction } from "./command-palette";
import { NewDocumentMenu } from "./new-document-menu";

beforeAll(fillDomGaps);

function saved(name: string, method: string, url: string): RequestDocument {
  const document = createHttpDocument();
  const request = { ...document.request, method, url };
  return { ...document, name, saved: true, request, savedRequest: request };
}

function draft(url: string): RequestDocument {
  const document = createHttpDocument();
  return { ...document, request: { ...document.request, url } };
}

/** Saved requests, a schema connection, an extension document, a draft with a URL and an empty one. */
function workspace(): Workspace {
  return {
    ...createWorkspace("Team"),
    documents: [
      { ...createSchemaConnectionDocument(), name: "Catalog SDL", saved: true },
      saved("Create user", "POST", "https://api.test/users"),
      draft("https://drafts.test/x"),
      createHttpDocument(),
      saved("List users", "GET", "https://api.test/users"),
      { ...createExtensionDocument("x.board", "Board", 1, {}), saved: true },
    ],
    environments: [{ id: "e", name: "Staging", variables: [] }],
    activeEnvironmentId: "e",
  };
}

function action(id: string, title: string, run = vi.fn()): QuickAction {
  return { id, title, icon: null, run };
}

function renderPalette(actions: QuickAction[] = [], onOpen = vi.fn(), onClose = vi.fn(), ws = workspace()) {
  render(<CommandPalette workspace={ws} actions={actions} onOpenDocument={onOpen} onClose={onClose} />);
  return { onOpen, onClose, field: screen.getByRole("combobox", { name: "Search commands" }) };
}

const optionTitles = () =>
  within(screen.getByRole("listbox", { name: "Commands and documents" }))
    .queryAllByRole("option")
    .map((o) => o.textContent);

describe("command palette", () => {
  it("lists the quick actions, then saved documents and drafts with content, grouped by name", () => {
    renderPalette([action("new", "New HTTP request"), action("sidebar", "Toggle sidebar")]);
    expect(optionTitles()).toEqual([
      "New HTTP request",
      "Toggle sidebar",
      "Create user",
      "List users",
      "Board",
      "drafts.test/x",
      "Catalog SDL",
    ]);
    const list = screen.getByRole("listbox");
    for (const heading of ["Quick actions", "Documents", "Drafts", "Schema Connections"]) {
      expect(within(list).getByText(heading)).toBeInTheDocument();
    }
    expect(screen.getByText("Team · Staging")).toBeInTheDocument();
  });

  it.each([
    ["post", ["Create user"]],
    ["POST", ["Create user"]],
    ["schema", ["Open GraphQL schema", "Board", "Catalog SDL"]],
    ["api.test/users", ["Create user", "List users"]],
    ["nothing like this", []],
  ])("narrows to %j", async (query, expected) => {
    const { field } = renderPalette([action("schema", "Open GraphQL schema"), action("new", "New HTTP request")]);
    await userEvent.type(field, query);
    expect(optionTitles()).toEqual(expected);
    if (expected.length === 0) expect(screen.getByText("No matching commands or documents.")).toBeInTheDocument();
  });

  it("moves the selection with the arrows, wrapping at both ends, and announces it", async () => {
    const { field } = renderPalette([action("a", "Alpha"), action("b", "Beta")], vi.fn(), vi.fn(), {
      ...createWorkspace("w"),
      documents: [],
    });
    const selected = () => screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true");
    expect(selected()?.textContent).toBe("Alpha");
    await userEvent.keyboard("{ArrowUp}");
    expect(selected()?.textContent).toBe("Beta");
    expect(field).toHaveAttribute("aria-activedescendant", "command-b");
    await userEvent.keyboard("{ArrowDown}");
    expect(selected()?.textContent).toBe("Alpha");
    await userEvent.type(field, "be");
    expect(selected()?.textContent).toBe("Beta");
    await userEvent.keyboard("{ArrowDown}");
    expect(selected()?.textContent).toBe("Beta");
  });

  it("closes itself before Enter runs the selected action", async () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    const run = vi.fn(() => order.push("run"));
    renderPalette([action("a", "Alpha"), action("b", "Beta", run)], vi.fn(), onClose);
    await userEvent.keyboard("{ArrowDown}{Enter}");
    expect(order).toEqual(["close", "run"]);
  });

  it("opens a document row and does nothing on Enter with no rows", async () => {
    const ws = workspace();
    const { onOpen, onClose, field } = renderPalette([], vi.fn(), vi.fn(), ws);
    fireEvent.click(screen.getByText("List users"));
    expect(onOpen).toHaveBeenCalledWith(ws.documents[4]!.id);
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.type(field, "zzz{Enter}");
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("says No environment when none is active", () => {
    renderPalette([], vi.fn(), vi.fn(), { ...workspace(), activeEnvironmentId: null });
    expect(screen.getByText("Team · No environment")).toBeInTheDocument();
  });
});

describe("new-document menu", () => {
  it("creates the default kind on a click and opens the menu on a right click", async () => {
    const onNew = vi.fn();
    render(<NewDocumentMenu onNew={onNew} defaultKind="graphql" />);
    const trigger = screen.getByRole("button", { name: "New GraphQL request" });
    expect(trigger).toHaveAttribute("title", "New GraphQL request · right-click to choose type");
    await userEvent.click(trigger);
    expect(onNew).toHaveBeenCalledWith("graphql", undefined);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(trigger);
    const menu = await screen.findByRole("menu", { name: "New document type" });
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((i) => i.textContent),
    ).toEqual(["HTTP request", "GraphQL request", "GraphQL schema"]);
  });

  it("in a folder offers no schema, the extension types and a folder inside it", async () => {
    const onNewFolder = vi.fn();
    const onNewExtension = vi.fn();
    render(
      <NewDocumentMenu
        onNew={vi.fn()}
        onNewFolder={onNewFolder}
        onNewExtension={onNewExtension}
        folderId="f1"
        extensionTypes={[{ extensionType: "x.board", label: "Board" }]}
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Create document" }));
    const menu = await screen.findByRole("menu");
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((i) => i.textContent),
    ).toEqual(["HTTP request", "GraphQL request", "Board", "Folder"]);
    await userEvent.click(within(menu).getByText("Board"));
    expect(onNewExtension).toHaveBeenCalledWith("x.board", "f1");
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Create document" }));
    await userEvent.click(await screen.findByText("Folder"));
    expect(onNewFolder).toHaveBeenCalledWith("f1");
  });

  it("lists a GraphQL draft with a query under Drafts by its name", () => {
    const gql = createGraphqlDocument();
    const withQuery = {
      ...gql,
      request: { ...gql.request, graphql: { query: "{ me }", variables: "", operationName: "" } },
    };
    renderPalette([], vi.fn(), vi.fn(), { ...createWorkspace("w"), documents: [withQuery] });
    expect(optionTitles()).toEqual(["Untitled GraphQL"]);
  });
});
