import "fake-indexeddb/auto";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { type ApplicationServices, ApplicationServicesProvider } from "@/services";
import { createDefaultAuth } from "@/model/auth-defaults";
import {
  buildExtensionRegistry,
  ExtensionRegistryProvider,
  type ExtensionModule,
  type ExtensionRegistry,
} from "@/features/extensions";
import { createSchemaConnectionDocument, createWorkspace, type Workspace } from "@/model/workspace";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import type { IntegrationSettingsProps } from "./integrations";
import { IDENTITY_CHANGED, UNDECLARED_SLOT, type IntegrationResource } from "./settings-rules";
import { WorkspaceSettingsMount } from "./settings-mount";

beforeAll(fillDomGaps);

/** A settings form as an extension would bring one: each button runs one of the form's operations. */
function ProbeSettings({ value, onSave, getCredential, setCredential }: IntegrationSettingsProps) {
  const [message, setMessage] = useState("");
  const run = (work: () => Promise<unknown>) =>
    void work().then(
      (result) => setMessage(`ok ${JSON.stringify(result ?? null)}`),
      (error: unknown) => setMessage(error instanceof Error ? error.message : String(error)),
    );
  return (
    <div>
      <p role="status">{message}</p>
      <p data-testid="probe-id">{value.id}</p>
      <button type="button" onClick={() => run(() => setCredential("token", "s3cret"))}>
        Store token
      </button>
      <button type="button" onClick={() => run(() => getCredential("password"))}>
        Read undeclared
      </button>
      <button
        type="button"
        onClick={() => run(() => onSave({ ...value, config: { endpoint: "http://127.0.0.1:16686" } }))}
      >
        Save probe
      </button>
      <button type="button" onClick={() => run(() => onSave({ ...value, id: "another-id" }))}>
        Save with new id
      </button>
    </div>
  );
}

const PROBE_EXTENSION: ExtensionModule = {
  manifest: { id: "test.probe", version: "1.0.0", extensionApi: 1 },
  register(context) {
    context.integrations.register({
      id: "probe",
      label: "Probe",
      description: "Looks up test traces",
      capabilities: ["traces"],
      credentialKeys: ["token", "apiKey"],
      initialConfig: { endpoint: "" },
      Settings: ProbeSettings,
    });
  },
};

interface Setup {
  workspace?: Workspace;
  integrations?: (workspaceId: string) => Promise<unknown[]>;
  onDelete?: () => Promise<void>;
  /** The transport and response store token requests go through. */
  tokens?: Pick<ApplicationServices, "httpTransport" | "responseContent">;
}

async function renderSettings({ workspace = createWorkspace("Team"), integrations, onDelete, tokens }: Setup = {}) {
  const preview = createBrowserPreviewServices();
  const validateConfig = vi.fn(async (_provider: string, _version: number, config: unknown) => ({
    ...(config as Record<string, unknown>),
    checked: true,
  }));
  const services: ApplicationServices = completeApplicationServices({
    ...preview,
    observability: { ...preview.observability, validateConfig, integrations: integrations ?? (async () => []) },
    ...tokens,
  });
  const registry: ExtensionRegistry = buildExtensionRegistry([PROBE_EXTENSION], {} as never);
  let current = workspace;
  function Harness() {
    const [state, setState] = useState(workspace);
    current = state;
    return (
      <WorkspaceSettingsMount
        workspace={state}
        onChange={(change) => setState((w) => change(w))}
        {...(onDelete ? { onDelete } : {})}
      />
    );
  }
  render(
    <ApplicationServicesProvider services={services}>
      <ExtensionRegistryProvider registry={registry}>
        <Harness />
      </ExtensionRegistryProvider>
    </ApplicationServicesProvider>,
  );
  // The panel's code is fetched when it is first shown.
  await screen.findAllByRole("tab");
  return { latest: () => current, services, validateConfig };
}

const openSection = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));

describe("shared headers", () => {
  it("turns the trailing empty row into a header of every request and drops a header emptied of name and value", async () => {
    const { latest } = await renderSettings();
    openSection("Shared headers");
    fireEvent.change(screen.getByRole("combobox", { name: "shared header name" }), { target: { value: "X-Team" } });
    expect(latest().requestConfig.headers).toEqual([
      { id: expect.any(String), name: "X-Team", value: "", enabled: true, scope: "all" },
    ]);
    // A fresh empty row waits below the new header.
    expect(screen.getByRole("combobox", { name: "shared header name" })).toHaveValue("");
    fireEvent.change(screen.getByLabelText("Value for X-Team"), { target: { value: "{{team}}" } });
    expect(latest().requestConfig.headers[0]).toMatchObject({ name: "X-Team", value: "{{team}}" });

    fireEvent.change(screen.getByRole("combobox", { name: "Name of X-Team" }), { target: { value: "" } });
    const stillValued = screen
      .getAllByLabelText("shared header value")
      .find((input) => input.getAttribute("value") !== "");
    fireEvent.change(stillValued!, { target: { value: "" } });
    expect(latest().requestConfig.headers).toEqual([]);
  });

  it("tells that a header name with spaces is no HTTP token, while templates count as words", async () => {
    await renderSettings();
    openSection("Shared headers");
    const name = screen.getByRole("combobox", { name: "shared header name" });
    fireEvent.focus(name);
    fireEvent.change(name, { target: { value: "X-{{suffix}}" } });
    expect(screen.queryByRole("tooltip")).toBeNull();
    const named = screen.getByRole("combobox", { name: "Name of X-{{suffix}}" });
    fireEvent.focus(named);
    fireEvent.change(named, { target: { value: "Bad Header" } });
    expect(screen.getByRole("tooltip")).toHaveTextContent("Header names may only use valid HTTP token symbols.");
  });
});

describe("shared authentication", () => {
  const bearer = { ...createDefaultAuth(), type: "bearer" as const, bearer: { token: "{{token}}", prefix: "Bearer" } };
  const stored = (): Workspace => ({
    ...createWorkspace("Team"),
    requestConfig: {
      headers: [],
      auth: [{ id: "p1", name: "Production", enabled: true, scope: "graphql", value: bearer }],
    },
  });

  it("saves a new profile only with a real name and a type that authenticates", async () => {
    const { latest } = await renderSettings();
    openSection("Shared auth");
    expect(screen.getByText("No shared authentication profiles.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Add shared auth" }));
    expect(screen.getByRole("button", { name: "Add shared auth" })).toBeDisabled();
    const editor = screen.getByRole("group", { name: "Edit authentication New profile" });
    const save = within(editor).getByRole("button", { name: "Save authentication" });

    fireEvent.change(within(editor).getByLabelText("Auth name"), { target: { value: "   " } });
    expect(save).toBeDisabled();
    const kinds = within(editor).getByRole("tablist", { name: "Authentication type" });
    fireEvent.click(within(kinds).getByRole("tab", { name: "API Key" }));
    expect(save).toBeDisabled();
    fireEvent.change(within(editor).getByLabelText("Auth name"), { target: { value: "  Staging key " } });
    expect(save).toBeEnabled();
    fireEvent.click(within(kinds).getByRole("tab", { name: "None" }));
    expect(save).toBeDisabled();
    expect(within(kinds).queryByRole("tab", { name: "Inherit" })).toBeNull();

    fireEvent.click(within(kinds).getByRole("tab", { name: "Bearer Token" }));
    fireEvent.click(save);
    expect(latest().requestConfig.auth).toEqual([
      expect.objectContaining({
        name: "Staging key",
        enabled: true,
        scope: "all",
        value: expect.objectContaining({ type: "bearer" }),
      }),
    ]);
    expect(screen.getByText("Bearer Token · All requests")).toBeInTheDocument();
  });

  it("edits a copy: Cancel leaves the stored profile as it was", async () => {
    const workspace = stored();
    const { latest } = await renderSettings({ workspace });
    openSection("Shared auth");
    expect(screen.getByText("Bearer Token · GraphQL requests")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Edit Production" }));
    const editor = screen.getByRole("group", { name: "Edit authentication Production" });
    fireEvent.change(within(editor).getByLabelText("Auth name"), { target: { value: "Changed" } });
    fireEvent.change(within(editor).getByLabelText("Bearer token"), { target: { value: "other" } });
    fireEvent.click(within(editor).getByRole("button", { name: "Cancel" }));
    expect(latest().requestConfig.auth).toEqual(workspace.requestConfig.auth);
    expect(screen.getByText("Production")).toBeInTheDocument();
  });

  it("switches a profile off and deletes it at once, and saves an edit in place", async () => {
    const workspace = stored();
    workspace.requestConfig.auth.push({ id: "p2", name: "Other", enabled: true, scope: "all", value: bearer });
    const { latest } = await renderSettings({ workspace });
    openSection("Shared auth");
    fireEvent.click(screen.getByRole("checkbox", { name: "Enable Production" }));
    expect(latest().requestConfig.auth[0]?.enabled).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Edit Production" }));
    const editor = screen.getByRole("group", { name: "Edit authentication Production" });
    fireEvent.change(within(editor).getByLabelText("Auth name"), { target: { value: "Prod " } });
    fireEvent.click(within(editor).getByRole("button", { name: "Save authentication" }));
    expect(latest().requestConfig.auth.map((p) => p.name)).toEqual(["Prod", "Other"]);

    fireEvent.click(screen.getByRole("button", { name: "Delete Other" }));
    expect(latest().requestConfig.auth.map((p) => p.id)).toEqual(["p1"]);
  });
});

describe("shared authentication with OAuth 2", () => {
  let provider: LoopbackServer;
  let store: MemoryContentStore;
  beforeEach(async () => {
    provider = await startLoopbackServer();
    store = new MemoryContentStore();
    let issued = 0;
    provider.route("/token", () => ({
      headers: [["Content-Type", "application/json"]],
      body: JSON.stringify({ access_token: `shared-${++issued}`, token_type: "Bearer", expires_in: 600 }),
    }));
  });
  afterEach(async () => {
    await provider.close();
  });

  it("fetches a token into the profile being edited, with the workspace's variables, and saves it with the profile", async () => {
    const workspace = createWorkspace("Team");
    const { latest } = await renderSettings({
      workspace: {
        ...workspace,
        variables: [{ id: "v1", name: "client", enabled: true, sensitive: false, kind: "static", value: "team-app" }],
      },
      tokens: { httpTransport: loopbackTransport(store), responseContent: store as never },
    });
    openSection("Shared auth");
    fireEvent.click(screen.getByRole("button", { name: "Add shared auth" }));
    const editor = screen.getByRole("group", { name: "Edit authentication New profile" });
    expect(within(editor).getByRole("tabpanel", { name: "Workspace shared authentication" })).toBeInTheDocument();
    fireEvent.change(within(editor).getByLabelText("Auth name"), { target: { value: "Partners" } });
    fireEvent.click(within(editor).getByRole("tab", { name: "OAuth 2.0" }));
    fireEvent.change(within(editor).getByLabelText("Token URL"), { target: { value: `${provider.origin}/token` } });
    fireEvent.change(within(editor).getByLabelText("Client ID"), { target: { value: "{{client}}" } });
    fireEvent.change(within(editor).getByLabelText("Client Secret"), { target: { value: "s" } });
    fireEvent.click(within(editor).getByRole("button", { name: "Fetch & use token" }));
    await waitFor(() => expect(within(editor).getByLabelText("OAuth access token")).toHaveValue("shared-1"));
    expect(new URLSearchParams(provider.received[0]!.body.toString()).get("client_id")).toBe("team-app");
    // Nothing is stored before the profile is saved.
    expect(latest().requestConfig.auth).toEqual([]);

    fireEvent.click(within(editor).getByRole("button", { name: "Save authentication" }));
    const [saved] = latest().requestConfig.auth;
    expect(saved).toMatchObject({ name: "Partners", value: { type: "oauth2", oauth2: { clientId: "{{client}}" } } });
    expect(saved!.value.oauth2.token?.accessToken).toBe("shared-1");
    expect(screen.getByText("OAuth 2.0 · All requests")).toBeInTheDocument();
  });
});

describe("GraphQL defaults", () => {
  it("shows the last-used choice for a default that names no connection, and sets and clears the default", async () => {
    const schema = { ...createSchemaConnectionDocument(), id: "s1", name: "" };
    const workspace: Workspace = { ...createWorkspace("Team"), documents: [schema], defaultGraphqlSchemaId: "gone" };
    const { latest } = await renderSettings({ workspace });
    openSection("GraphQL");
    const select = screen.getByRole("combobox", { name: "Default GraphQL schema" });
    expect(select).toHaveTextContent("Use last-used schema");
    fireEvent.click(select);
    fireEvent.click(await screen.findByRole("option", { name: "Untitled GraphQL schema" }));
    expect(latest().defaultGraphqlSchemaId).toBe("s1");
    fireEvent.click(screen.getByRole("combobox", { name: "Default GraphQL schema" }));
    fireEvent.click(await screen.findByRole("option", { name: "Use last-used schema" }));
    expect(latest()).not.toHaveProperty("defaultGraphqlSchemaId");
  });
});

describe("workspace deletion", () => {
  it("asks first, shows Deleting… while it runs and keeps the question after a failure", async () => {
    let fail: (error: Error) => void = () => undefined;
    const onDelete = vi.fn(
      () =>
        new Promise<void>((_resolve, reject) => {
          fail = reject;
        }),
    );
    await renderSettings({ workspace: createWorkspace("Team"), onDelete });
    fireEvent.click(screen.getByRole("button", { name: "Delete workspace" }));
    expect(screen.getByText(/^Delete “Team” and everything Yorl keeps of it\?/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    expect(onDelete).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Deleting…" })).toBeDisabled();
    await act(async () => fail(new Error("Disk is read-only")));
    expect(screen.getByRole("button", { name: "Delete permanently" })).toBeEnabled();
    expect(screen.getByText(/^Delete “Team” and everything Yorl keeps of it\?/)).toBeInTheDocument();
  });

  it("edits the name and description on every keystroke", async () => {
    const { latest } = await renderSettings();
    fireEvent.change(screen.getByLabelText("Workspace name"), { target: { value: "Platform" } });
    fireEvent.change(screen.getByLabelText("Workspace description"), { target: { value: "Internal APIs" } });
    expect(latest()).toMatchObject({ name: "Platform", description: "Internal APIs" });
  });
});

describe("integrations", () => {
  const integration = (patch: Partial<IntegrationResource>): IntegrationResource => ({
    kind: "integration",
    id: "i1",
    name: "Tracing",
    provider: "probe",
    enabled: true,
    configVersion: 1,
    config: { endpoint: "http://127.0.0.1:16686" },
    credentials: {},
    ...patch,
  });

  it("shows an unknown provider by its id, without an edit button, as unavailable", async () => {
    const workspace: Workspace = {
      ...createWorkspace("Team"),
      extraResources: [
        integration({ id: "i1" }),
        integration({ id: "i2", name: "Legacy", provider: "legacy.tracer", config: {} }),
      ],
    };
    await renderSettings({
      workspace,
      integrations: async () => [
        { id: "i1", name: "Tracing", enabled: true, available: true, capabilities: ["traces", "services"] },
        { id: "i2", name: "Legacy", enabled: true, available: false, capabilities: ["traces"] },
      ],
    });
    openSection("Integrations");
    expect(await screen.findByText("traces · services")).toBeInTheDocument();
    expect(screen.getByText("Probe · http://127.0.0.1:16686")).toBeInTheDocument();
    expect(screen.getByText("legacy.tracer")).toBeInTheDocument();
    expect(screen.getByText("Provider unavailable")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Edit Tracing" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Edit Legacy" })).toBeNull();
  });

  it("treats a failed status request as no provider available", async () => {
    const workspace: Workspace = { ...createWorkspace("Team"), extraResources: [integration({})] };
    const integrations = vi.fn(() => Promise.reject(new Error("offline")));
    await renderSettings({ workspace, integrations });
    openSection("Integrations");
    await waitFor(() => expect(integrations).toHaveBeenCalledWith(workspace.id));
    expect(screen.getByText("Provider unavailable")).toBeInTheDocument();
  });

  it("deletes after confirmation and toggles at once", async () => {
    const workspace: Workspace = { ...createWorkspace("Team"), extraResources: [integration({})] };
    const { latest } = await renderSettings({ workspace });
    openSection("Integrations");
    fireEvent.click(screen.getByRole("checkbox", { name: "Enable Tracing" }));
    expect(latest().extraResources?.[0]).toMatchObject({ enabled: false });
    fireEvent.click(screen.getByRole("button", { name: "Delete Tracing" }));
    expect(screen.getByText("Delete this integration configuration?")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Delete Tracing" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    expect(latest().extraResources).toEqual([]);
    expect(
      screen.getByText("Connect a provider to see traces and service timings alongside your responses."),
    ).toBeInTheDocument();
  });

  it("adds one from the catalogue: credentials go to the secure store and saved slots become secret references", async () => {
    const workspace = createWorkspace("Team");
    const { latest, services, validateConfig } = await renderSettings({ workspace });
    openSection("Integrations");
    fireEvent.click(screen.getByRole("button", { name: "Add integration" }));
    expect(screen.getByText("Choose a provider to connect to this workspace.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /Probe/ }));
    expect(screen.getByText("Probe settings")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Read undeclared" }));
    expect(await screen.findByText(UNDECLARED_SLOT)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Save with new id" }));
    expect(await screen.findByText(IDENTITY_CHANGED)).toBeInTheDocument();
    expect(latest().extraResources ?? []).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Store token" }));
    await screen.findByText("ok null");
    // An endpoint this credential was confirmed for before, stored in the form of one endpoint.
    const editing = (await screen.findByTestId("probe-id")).textContent;
    const ref = `yorl/${workspace.id}/integrations/${editing}/token`;
    await services.secureStore.set(`${ref}/endpoint`, "http://127.0.0.1:9411");
    fireEvent.click(screen.getByRole("button", { name: "Save probe" }));
    await waitFor(() => expect(latest().extraResources).toHaveLength(1));
    const saved = latest().extraResources![0] as IntegrationResource;
    expect(saved.id).toBe(editing);
    expect(saved).toMatchObject({
      provider: "probe",
      name: "Probe",
      config: { endpoint: "http://127.0.0.1:16686", checked: true },
      credentials: { token: { kind: "secret", ref } },
    });
    // The slot without a stored secret keeps what the form gave: nothing.
    expect(saved.credentials).not.toHaveProperty("apiKey");
    expect(validateConfig).toHaveBeenCalledWith("probe", 1, { endpoint: "http://127.0.0.1:16686" });
    expect(await services.secureStore.get(ref)).toBe("s3cret");
    // The stored credential is bound to the checked endpoint it was saved for, beside the one it was
    // saved for before; an empty slot to nothing.
    expect(JSON.parse((await services.secureStore.get(`${ref}/endpoint`))!)).toEqual([
      "http://127.0.0.1:9411",
      "http://127.0.0.1:16686",
    ]);
    expect(await services.secureStore.get(`yorl/${workspace.id}/integrations/${saved.id}/apiKey/endpoint`)).toBeNull();
    expect(screen.queryByText("Probe settings")).toBeNull();
  });

  it("shows a newly saved integration as available once its file has reached the project folder", async () => {
    // The native side answers from the stored files, which the workbench writes a moment after the change.
    let stored: unknown[] = [];
    const integrations = vi.fn(async () => stored);
    const { latest } = await renderSettings({ integrations });
    openSection("Integrations");
    fireEvent.click(screen.getByRole("button", { name: "Add integration" }));
    fireEvent.click(screen.getByRole("button", { name: /Probe/ }));
    fireEvent.click(screen.getByRole("button", { name: "Save probe" }));
    await waitFor(() => expect(latest().extraResources).toHaveLength(1));
    const saved = latest().extraResources![0] as IntegrationResource;
    await waitFor(() => expect(integrations).toHaveBeenCalledTimes(2));
    expect(screen.getByText("Provider unavailable")).toBeInTheDocument();

    stored = [{ id: saved.id, name: saved.name, enabled: true, available: true, capabilities: ["traces"] }];
    expect(await screen.findByText("traces")).toBeInTheDocument();
    const asked = integrations.mock.calls.length;
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(integrations).toHaveBeenCalledTimes(asked);
  });

  it("stops asking after a bounded number of answers that never catch up with the list", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const workspace: Workspace = { ...createWorkspace("Team"), extraResources: [integration({})] };
      const integrations = vi.fn(async () => []);
      await renderSettings({ workspace, integrations });
      openSection("Integrations");
      await vi.advanceTimersByTimeAsync(60_000);
      expect(integrations).toHaveBeenCalledTimes(20);
      expect(screen.getByText("Provider unavailable")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});
