import "fake-indexeddb/auto";
import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { JAEGER_EXTENSION } from "@/app/jaeger-extension";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { forgetTokenRecords } from "@/features/auth";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth, normalizeAuth, type AuthRecord } from "@/model/auth-defaults";
import { buildExtensionRegistry, ExtensionRegistryProvider } from "@/features/extensions";
import { createWorkspace, type Workspace } from "@/model/workspace";
import { TabStateScope, TabViewStateStore } from "@/ui";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import type { IntegrationResource } from "./settings-rules";
import { WorkspaceSettingsMount } from "./settings-mount";

beforeAll(fillDomGaps);
configure({ asyncUtilTimeout: 5_000 });

async function renderSettings(
  workspace: Workspace,
  validate: (config: Record<string, unknown>) => Promise<Record<string, unknown>>,
  tokens?: Pick<ApplicationServices, "httpTransport" | "responseContent">,
) {
  const preview = createBrowserPreviewServices();
  const validateConfig = vi.fn(async (_provider: string, _version: number, config: unknown) =>
    validate(config as Record<string, unknown>),
  );
  const services = completeApplicationServices({
    ...preview,
    observability: { ...preview.observability, validateConfig, integrations: async () => [] },
    ...tokens,
  });
  const registry = buildExtensionRegistry([JAEGER_EXTENSION], { httpTransport: null, responseContent: null });
  let current = workspace;
  function Harness() {
    const [state, setState] = useState(workspace);
    current = state;
    return <WorkspaceSettingsMount workspace={state} onChange={(change) => setState((w) => change(w))} />;
  }
  render(
    <ApplicationServicesProvider services={services}>
      <ExtensionRegistryProvider registry={registry}>
        <TabStateScope store={new TabViewStateStore()} id="w:settings">
          <Harness />
        </TabStateScope>
      </ExtensionRegistryProvider>
    </ApplicationServicesProvider>,
  );
  // The panel's code is fetched when it is first shown.
  fireEvent.click(await screen.findByRole("tab", { name: "Integrations" }));
  return { latest: () => current, services, validateConfig };
}

const saveButton = () => screen.getByRole("button", { name: "Save integration" });

describe("the Jaeger settings form", () => {
  it("adds Jaeger from the catalogue with its defaults and saves it with the authentication in the secure store", async () => {
    const workspace = createWorkspace("Team");
    const { latest, services, validateConfig } = await renderSettings(workspace, async (config) => config);
    fireEvent.click(screen.getByRole("button", { name: "Add integration" }));
    fireEvent.click(screen.getByRole("button", { name: /Jaeger/ }));
    expect(screen.getByText("Jaeger settings")).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Integration endpoint URL" })).toHaveValue("http://127.0.0.1:16686");
    expect(screen.getByRole("combobox", { name: "Trace propagation" })).toHaveTextContent("W3C Trace Context");
    await waitFor(() => expect(saveButton()).toBeEnabled());

    fireEvent.change(screen.getByLabelText("Integration name"), { target: { value: "   " } });
    expect(saveButton()).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Integration name"), { target: { value: "  Staging traces " } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(latest().extraResources).toHaveLength(1));
    const saved = latest().extraResources![0] as IntegrationResource;
    const ref = `yorl/${workspace.id}/integrations/${saved.id}/auth`;
    expect(saved).toMatchObject({
      name: "Staging traces",
      provider: "jaeger",
      config: { endpoint: "http://127.0.0.1:16686", auth: "request" },
      tracing: { propagation: "w3c", requestHeaders: [], responseHeaders: [] },
      credentials: { auth: { kind: "secret", ref } },
    });
    expect(validateConfig).toHaveBeenCalledWith("jaeger", 1, { endpoint: "http://127.0.0.1:16686", auth: "request" });
    expect(JSON.parse((await services.secureStore.get(ref))!)).toMatchObject({ type: "none" });
    expect(screen.queryByText("Jaeger settings")).toBeNull();
  });

  it("opens a bearer integration with its stored token, and a refused save keeps the dialog and the stored slot", async () => {
    const integration: IntegrationResource = {
      kind: "integration",
      id: "j1",
      name: "Jaeger",
      provider: "jaeger",
      enabled: true,
      configVersion: 1,
      config: { endpoint: "https://jaeger.example.com", auth: "bearer" },
      credentials: {},
    };
    const workspace: Workspace = { ...createWorkspace("Team"), extraResources: [integration] };
    const { latest, services } = await renderSettings(workspace, () => Promise.reject("invalid_config"));
    const slot = (key: string) => `yorl/${workspace.id}/integrations/j1/${key}`;
    await services.secureStore.set(slot("apiToken"), "tok-123");
    await services.secureStore.set(slot("auth"), '{"type":"basic"}');
    fireEvent.click(screen.getByRole("button", { name: "Edit Jaeger" }));
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(screen.getByRole("tabpanel", { name: "Integration authentication" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "Bearer Token" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("textbox", { name: "Bearer token" })).toHaveValue("tok-123");

    fireEvent.click(saveButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Could not save this integration. Check the endpoint and secure storage.",
    );
    expect(screen.getByText("Jaeger settings")).toBeInTheDocument();
    expect(await services.secureStore.get(slot("auth"))).toBe('{"type":"basic"}');
    expect(latest().extraResources).toEqual([integration]);
  });
});

describe("a token the settings of an integration's own OAuth record obtain", () => {
  let provider: LoopbackServer;
  let hold: Promise<void> | null = null;
  const store = new MemoryContentStore();
  const integration: IntegrationResource = {
    kind: "integration",
    id: "j1",
    name: "Jaeger",
    provider: "jaeger",
    enabled: true,
    configVersion: 1,
    config: { endpoint: "https://jaeger.example.com", auth: "request" },
    credentials: {},
  };

  beforeEach(async () => {
    forgetTokenRecords();
    hold = null;
    provider = await startLoopbackServer();
    let issued = 1;
    // Rotates refresh tokens: the one a renewal sends is spent once it is answered.
    provider.route("/token", async () => {
      if (hold) await hold;
      issued += 1;
      return {
        headers: [["Content-Type", "application/json"]],
        body: JSON.stringify({
          access_token: `at-${issued}`,
          token_type: "Bearer",
          expires_in: 3600,
          refresh_token: `rt-${issued}`,
        }),
      };
    });
  });
  afterEach(() => provider.close());

  /** The integration's record as saved: signed in, with the first refresh token. */
  function signedIn(): AuthRecord {
    const base = createDefaultAuth();
    return {
      ...base,
      type: "oauth2",
      oauth2: {
        ...base.oauth2,
        grantType: "authorization_code",
        tokenUrl: `${provider.origin}/token`,
        clientId: "app",
        token: {
          accessToken: "at-1",
          refreshToken: "rt-1",
          tokenType: "Bearer",
          obtainedAt: Date.now(),
          expiresAt: Date.now() + 3_600_000,
        },
      },
    };
  }

  async function openIntegration() {
    const workspace: Workspace = { ...createWorkspace("Team"), extraResources: [integration] };
    const rendered = await renderSettings(workspace, async (config) => config, {
      httpTransport: loopbackTransport(store),
      responseContent: store as never,
    });
    const slot = `yorl/${workspace.id}/integrations/j1/auth`;
    await rendered.services.secureStore.set(slot, JSON.stringify(signedIn()));
    const stored = async () => normalizeAuth(JSON.parse((await rendered.services.secureStore.get(slot))!));
    fireEvent.click(screen.getByRole("button", { name: "Edit Jaeger" }));
    await waitFor(() => expect(screen.getByLabelText("OAuth access token")).toHaveValue("at-1"));
    return { stored };
  }

  const refreshTokensSent = () =>
    provider.received.map((r) => new URLSearchParams(r.body.toString()).get("refresh_token"));

  it("is kept in the stored record at once, and shown in the form, without a save", async () => {
    const { stored } = await openIntegration();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.getByLabelText("OAuth access token")).toHaveValue("at-2"));
    await waitFor(async () => expect((await stored()).oauth2.token).toMatchObject({ refreshToken: "rt-2" }));
    expect(refreshTokensSent()).toEqual(["rt-1"]);
  });

  it("is kept in the stored record when the form was closed before the provider answered", async () => {
    let release: () => void = () => {};
    hold = new Promise((resolve) => (release = resolve));
    const { stored } = await openIntegration();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(provider.received).toHaveLength(1));
    const cancels = screen.getAllByRole("button", { name: "Cancel" });
    fireEvent.click(cancels.at(-1)!);
    await waitFor(() => expect(screen.queryByText("Jaeger settings")).toBeNull());

    // The provider spends rt-1 as it answers: rt-2 is the only refresh token left.
    release();
    await waitFor(async () => expect((await stored()).oauth2.token).toMatchObject({ refreshToken: "rt-2" }));
    expect((await stored()).oauth2.clientId).toBe("app");

    // Opened again, the settings show it and renew from it.
    fireEvent.click(screen.getByRole("button", { name: "Edit Jaeger" }));
    await waitFor(() => expect(screen.getByLabelText("OAuth access token")).toHaveValue("at-2"));
    hold = null;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.getByLabelText("OAuth access token")).toHaveValue("at-3"));
    expect(refreshTokensSent()).toEqual(["rt-1", "rt-2"]);
  });
});
