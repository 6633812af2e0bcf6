import "fake-indexeddb/auto";
import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { JAEGER_EXTENSION } from "@/app/jaeger-extension";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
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
) {
  const preview = createBrowserPreviewServices();
  const validateConfig = vi.fn(async (_provider: string, _version: number, config: unknown) =>
    validate(config as Record<string, unknown>),
  );
  const services = completeApplicationServices({
    ...preview,
    observability: { ...preview.observability, validateConfig, integrations: async () => [] },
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
