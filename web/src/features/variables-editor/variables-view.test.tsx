import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { createDefaultAuth } from "@/model/auth-defaults";
import {
  changeEnvironment,
  changeGlobalVariables,
  changeWorkspaceVariables,
  deleteEnvironment,
  type VariablesScope,
} from "@/features/workbench/operations/variables";
import {
  createHttpDocument,
  createWorkspace,
  documentTitle,
  isRequestDocument,
  type RequestDocument,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { VariablesView } from "./variables-view";

beforeAll(fillDomGaps);

const staticVariable = (id: string, name: string, value = "", patch: Partial<Variable> = {}): Variable =>
  ({ id, name, enabled: true, sensitive: false, kind: "static", value, ...patch }) as Variable;

function requestUsing(url: string): RequestDocument {
  const document = createHttpDocument();
  const request = {
    ...document.request,
    url,
    auth: { ...createDefaultAuth(), type: "bearer" as const, bearer: { token: "{{host}}-key", prefix: "Bearer" } },
  };
  return { ...document, id: "r1", name: "List users", saved: true, request, savedRequest: request };
}

function fixture(): WorkspaceStore {
  const workspace: Workspace = {
    ...createWorkspace("Team"),
    id: "w1",
    documents: [requestUsing("https://{{host}}/users?next=%7B%7B%20host%20%7D%7D")],
    variables: [staticVariable("v-host", "host", "example.test"), staticVariable("v-port", "port", "8080")],
    environments: [{ id: "e1", name: "Staging", variables: [staticVariable("v-region", "region", "eu")] }],
    requestConfig: {
      headers: [{ id: "h", name: "X-Host", value: "{{ host }}", enabled: true, scope: "all" }],
      auth: [],
    },
    dynamicVariableCache: { "d:none": { value: "cached" } },
  };
  return {
    activeWorkspaceId: "w1",
    workspaces: [workspace],
    globalVariables: [staticVariable("g-locale", "locale", "en")],
  };
}

/** The tab with the workbench's own list operations behind it, over one model in state. */
function renderView(initial: WorkspaceStore = fixture(), start: VariablesScope = "workspace") {
  let model = initial;
  const onResolveVariable = vi.fn(() => Promise.resolve([]));
  function Harness() {
    const [store, setStore] = useState(initial);
    const [scope, setScope] = useState<VariablesScope>(start);
    const [selectedId, setSelectedId] = useState<string | null>(null);
    const [draft, setDraft] = useState<Variable | null>(null);
    model = store;
    const workspace = store.workspaces[0]!;
    const documents = workspace.documents
      .filter(isRequestDocument)
      .map((d) => ({ id: d.id, name: documentTitle(d), kind: d.kind, request: d.savedRequest ?? d.request }));
    return (
      <VariablesView
        workspace={workspace}
        workspaces={store.workspaces}
        globalVariables={store.globalVariables}
        documents={documents}
        scope={scope}
        selectedId={selectedId}
        draft={draft}
        onScopeChange={setScope}
        onSelectionChange={setSelectedId}
        onDraftChange={setDraft}
        onWorkspaceVariablesChange={(list) => setStore((m) => changeWorkspaceVariables(m, list))}
        onGlobalVariablesChange={(list) => setStore((m) => changeGlobalVariables(m, list))}
        onEnvironmentChange={(environment) => setStore((m) => changeEnvironment(m, environment))}
        onDeleteEnvironment={(id) => {
          setStore((m) => deleteEnvironment(m, id));
          setScope("effective");
          setSelectedId(null);
        }}
        onOpenRequest={() => undefined}
        onResolveVariable={onResolveVariable}
      />
    );
  }
  render(<Harness />);
  return { model: () => model, workspace: () => model.workspaces[0]!, onResolveVariable };
}

const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-variable-id="${id}"]`)!;
const definition = () => screen.getByRole("region", { name: "Variable definition" });

describe("the variables tab", () => {
  it("renames a variable from its definition and carries the rename into every use", () => {
    const { workspace } = renderView();
    fireEvent.click(rowOf("v-host"));
    const panel = definition();
    fireEvent.change(within(panel).getByLabelText("Variable name"), { target: { value: " server " } });
    expect(within(panel).getByText("{{server}}")).toBeInTheDocument();
    fireEvent.click(within(panel).getByRole("button", { name: /Save changes/ }));

    const saved = workspace();
    expect(saved.variables.map((v) => v.name)).toEqual(["server", "port"]);
    const request = (saved.documents[0] as RequestDocument).request;
    expect(request.url).toBe("https://{{server}}/users?next=%7B%7B%20server%20%7D%7D");
    expect(request.auth.bearer.token).toBe("{{server}}-key");
    expect(saved.requestConfig.headers[0]?.value).toBe("{{ server }}");
    expect(saved.dynamicVariableCache).toEqual({});
  });

  it("refuses a rename into a name an environment of the workspace uses", () => {
    const { workspace } = renderView();
    fireEvent.click(rowOf("v-port"));
    const panel = definition();
    fireEvent.change(within(panel).getByLabelText("Variable name"), { target: { value: "region" } });
    expect(within(panel).getByRole("alert")).toHaveTextContent(
      "Variable “region” already exists in an affected scope in “Team”.",
    );
    expect(within(panel).getByRole("button", { name: /Save changes/ })).toBeDisabled();
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    expect(workspace().variables.map((v) => v.name)).toEqual(["host", "port"]);
  });

  it("keeps a dirty draft when another variable is clicked, and Escape drops it", () => {
    renderView();
    fireEvent.click(rowOf("v-port"));
    fireEvent.change(within(definition()).getByLabelText("Variable name"), { target: { value: "port2" } });
    fireEvent.click(rowOf("v-host"));
    expect(within(definition()).getByLabelText("Variable name")).toHaveValue("port2");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("region", { name: "Variable definition" })).toBeNull();
  });

  it("saves a sensitive workspace variable with one secret reference, kept on later saves", () => {
    const { workspace } = renderView();
    fireEvent.click(screen.getByRole("button", { name: "Variable" }));
    const panel = definition();
    fireEvent.change(within(panel).getByLabelText("Variable name"), { target: { value: "apiKey" } });
    fireEvent.click(within(panel).getByRole("switch", { name: "Sensitive & masked secret" }));
    fireEvent.change(within(panel).getByLabelText("value"), { target: { value: "k-1" } });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    const first = workspace().variables.find((v) => v.name === "apiKey")!;
    expect(first).toMatchObject({ sensitive: true, loaded: true, value: "k-1" });
    const reference = first.kind === "static" ? first.secretRef : undefined;
    expect(reference).toBe(`yorl/w1/variables/${first.id}`);

    fireEvent.change(within(definition()).getByLabelText("value"), { target: { value: "k-2" } });
    fireEvent.click(within(definition()).getByRole("button", { name: /Save changes/ }));
    const second = workspace().variables.find((v) => v.name === "apiKey")!;
    expect(second).toMatchObject({ value: "k-2", secretRef: reference });
  });

  it("never writes a secret that was not read: a rename keeps it unread, and Sensitive cannot be turned off", () => {
    const initial = fixture();
    const unread = staticVariable("v-pass", "password", "", {
      sensitive: true,
      secretRef: "yorl/w1/e2/pass",
      loaded: false,
    });
    initial.workspaces[0]!.environments.push({ id: "e2", name: "Production", variables: [unread] });
    const { workspace } = renderView(initial, "environment:e2");
    fireEvent.click(rowOf("v-pass"));
    const panel = definition();
    expect(within(panel).getByRole("switch", { name: "Sensitive & masked secret" })).toBeDisabled();
    fireEvent.change(within(panel).getByLabelText("Variable name"), { target: { value: "db_password" } });
    fireEvent.click(within(panel).getByRole("button", { name: /Save changes/ }));
    const saved = workspace().environments[1]!.variables[0]!;
    // Unread, the store keeps the value it holds under the same reference.
    expect(saved).toMatchObject({ name: "db_password", secretRef: "yorl/w1/e2/pass", loaded: false, sensitive: true });
  });

  it("says why a sensitive value its file names was not read, until a value is entered", () => {
    const initial = fixture();
    const refusedSecret = "The sensitive variable “token” names in its file the client secret of another resource.";
    initial.workspaces[0]!.variables.push(
      staticVariable("v-token", "token", "", { sensitive: true, secretRef: "yorl/w1/imports/x", refusedSecret }),
    );
    renderView(initial);
    fireEvent.click(rowOf("v-token"));
    const panel = definition();
    expect(within(panel).getByRole("alert")).toHaveTextContent(refusedSecret);
    fireEvent.change(within(panel).getByLabelText("value"), { target: { value: "mine" } });
    expect(within(panel).queryByRole("alert")).toBeNull();
  });

  it("adds an inline static variable, showing the check only once something is typed", () => {
    const { workspace } = renderView();
    fireEvent.click(screen.getByRole("button", { name: "Add static variable" }));
    const row = screen.getByRole("group", { name: "New static variable" });
    expect(within(row).queryByRole("alert")).toBeNull();
    fireEvent.change(within(row).getByLabelText("New variable name"), { target: { value: "locale" } });
    expect(within(row).getByRole("alert")).toHaveTextContent(
      "Variable “locale” already exists in an effective namespace.",
    );
    fireEvent.change(within(row).getByLabelText("New variable name"), { target: { value: "timeout" } });
    fireEvent.change(within(row).getByLabelText("New variable value"), { target: { value: "30" } });
    fireEvent.keyDown(within(row).getByLabelText("New variable value"), { key: "Enter" });
    expect(workspace().variables.at(-1)).toMatchObject({ name: "timeout", value: "30", kind: "static" });
  });

  it("commits an inline rename when the name field is left, and Escape restores it", () => {
    const { workspace } = renderView();
    const name = screen.getByLabelText("Name of host");
    fireEvent.change(name, { target: { value: "origin" } });
    fireEvent.keyDown(name, { key: "Escape" });
    expect(name).toHaveValue("host");
    fireEvent.change(name, { target: { value: "origin" } });
    fireEvent.blur(name);
    expect(workspace().variables[0]?.name).toBe("origin");
    expect((workspace().documents[0] as RequestDocument).request.url).toContain("https://{{origin}}/");
  });

  it("lets a global variable take no name a workspace uses, and renames uses in every workspace", () => {
    const initial = fixture();
    const other: Workspace = {
      ...createWorkspace("Other"),
      id: "w2",
      variables: [staticVariable("o", "tenant")],
      documents: [{ ...requestUsing("https://{{locale}}.test"), id: "r2" }],
    };
    initial.workspaces.push(other);
    const { model } = renderView(initial, "global");
    fireEvent.click(rowOf("g-locale"));
    const field = within(definition()).getByLabelText("Variable name");
    fireEvent.change(field, { target: { value: "tenant" } });
    expect(within(definition()).getByRole("alert")).toHaveTextContent(
      "Variable “tenant” already exists in a workspace.",
    );
    fireEvent.change(field, { target: { value: "lang" } });
    fireEvent.click(within(definition()).getByRole("button", { name: /Save changes/ }));
    expect(model().globalVariables[0]?.name).toBe("lang");
    expect((model().workspaces[1]!.documents[0] as RequestDocument).request.url).toBe("https://{{lang}}.test");
  });

  it("saves no two global variables whose names are equal once trimmed, by any way in", () => {
    const initial = fixture();
    initial.globalVariables.push(staticVariable("g-tz", "tz", "UTC"));
    const { model } = renderView(initial, "global");
    const before = model().globalVariables;

    // The definition of a new variable.
    fireEvent.click(screen.getByRole("button", { name: /^Variable$/ }));
    fireEvent.change(within(definition()).getByLabelText("Variable name"), { target: { value: " locale\t" } });
    expect(within(definition()).getByRole("alert")).toHaveTextContent("Variable “locale” already exists.");
    expect(within(definition()).getByRole("button", { name: /Save changes/ })).toBeDisabled();
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    fireEvent.keyDown(window, { key: "Escape" });

    // An inline rename of another one, left by Enter and by leaving the field.
    const name = screen.getByLabelText("Name of tz");
    fireEvent.change(name, { target: { value: "locale " } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.blur(name);

    // The row that adds a static variable.
    fireEvent.click(screen.getByRole("button", { name: "Add static variable" }));
    const row = screen.getByRole("group", { name: "New static variable" });
    fireEvent.change(within(row).getByLabelText("New variable name"), { target: { value: "  locale" } });
    fireEvent.keyDown(within(row).getByLabelText("New variable value"), { key: "Enter" });

    expect(model().globalVariables).toBe(before);
  });

  it("asks before deleting a variable, telling how many requests use it", () => {
    const { workspace } = renderView();
    const remove = within(rowOf("v-host")).getByRole("button", { name: "Delete host" });
    expect(remove).toHaveAttribute("title", "Used by 1 requests");
    fireEvent.click(remove);
    expect(workspace().variables).toHaveLength(2);
    fireEvent.click(within(rowOf("v-host")).getByRole("button", { name: "Confirm" }));
    expect(workspace().variables.map((v) => v.id)).toEqual(["v-port"]);
  });

  it("renames an environment unless another has the name, and deletes it after a question", () => {
    const initial = fixture();
    initial.workspaces[0]!.environments.push({ id: "e2", name: "Prod", variables: [] });
    const { workspace } = renderView(initial, "environment:e1");
    const title = screen.getByLabelText("Environment name");
    fireEvent.change(title, { target: { value: " Prod " } });
    expect(screen.getByRole("alert")).toHaveTextContent("An environment with this name already exists.");
    fireEvent.blur(title);
    expect(workspace().environments[0]?.name).toBe("Staging");
    fireEvent.change(title, { target: { value: "QA" } });
    fireEvent.blur(title);
    expect(workspace().environments[0]?.name).toBe("QA");

    fireEvent.click(screen.getByRole("button", { name: "Delete environment" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(workspace().environments.map((e) => e.id)).toEqual(["e2"]);
    expect(screen.getByRole("table", { name: "Effective variables" })).toBeInTheDocument();
  });

  it("shows a dynamic variable's cached result and sets a cache duration of at least one second", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const initial = fixture();
      const dynamic: Variable = {
        id: "d",
        name: "session",
        enabled: true,
        sensitive: true,
        kind: "dynamic-request",
        documentId: "r1",
        expression: "$.token",
        language: "jsonpath",
        refresh: "every-time",
        environment: { type: "current" },
      };
      const workspace = initial.workspaces[0]!;
      workspace.variables.push(dynamic);
      workspace.dynamicVariableCache = {
        "d:none": { value: "héllo", resolvedAt: Date.now() - 90_000, durationMs: 12 },
      };
      const { onResolveVariable } = renderView(initial);
      fireEvent.click(rowOf("d"));
      const panel = screen.getByRole("region", { name: "Cached result" });
      expect(within(panel).getByText("Resolved · 1m ago")).toBeInTheDocument();
      expect(within(panel).getByText("Resolved value (6 bytes)")).toBeInTheDocument();
      expect(within(panel).getByText("********")).toBeInTheDocument();
      expect(within(panel).getByRole("button", { name: "Copy" })).toBeDisabled();
      fireEvent.click(within(panel).getByRole("button", { name: "Reveal resolved value" }));
      expect(within(panel).getByText("héllo")).toBeInTheDocument();
      expect(within(panel).getByText("12 ms · current environment")).toBeInTheDocument();

      await act(async () => fireEvent.click(within(panel).getByRole("button", { name: "Execute" })));
      expect(onResolveVariable).toHaveBeenCalledWith(expect.objectContaining({ id: "d" }), expect.any(Function));

      fireEvent.click(within(definition()).getByRole("combobox", { name: "Invalidation strategy" }));
      fireEvent.click(await screen.findByRole("option", { name: "Cache for…" }));
      const duration = within(definition()).getByLabelText("Cache duration (seconds)");
      expect(duration).toHaveValue(300);
      fireEvent.change(duration, { target: { value: "0" } });
      expect(duration).toHaveValue(1);
      fireEvent.change(duration, { target: { value: "" } });
      expect(duration).toHaveValue(1);
      // A changed draft cannot be executed before it is saved.
      expect(within(panel).getByRole("button", { name: "Execute" })).toBeDisabled();
    } finally {
      vi.useRealTimers();
    }
  });
});
