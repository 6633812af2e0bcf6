import "fake-indexeddb/auto";
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
import { JAEGER_EXTENSION } from "@/app/jaeger-extension";
import { buildExtensionRegistry, ExtensionRegistryProvider } from "@/features/extensions";
import type { Workspace } from "@/model/workspace";
import { RequestTracingProvider } from "./request-tracing";

type Resource = NonNullable<Workspace["extraResources"]>[number];
const jaeger: Resource = {
  kind: "integration",
  id: "j1",
  name: "Staging Jaeger",
  provider: "jaeger",
  enabled: true,
  configVersion: 1,
  config: { endpoint: "http://127.0.0.1:16686", auth: "none" },
  credentials: {},
};

describe("the request panel's integration summaries", () => {
  it("asks for them only while the workspace defines an integration", async () => {
    const preview = createBrowserPreviewServices();
    const integrations = vi.fn(async () => [
      { id: "j1", name: "Staging Jaeger", enabled: true, available: true, capabilities: ["traces"] },
    ]);
    const services = completeApplicationServices({
      ...preview,
      observability: { ...preview.observability, integrations },
    });
    const registry = buildExtensionRegistry([JAEGER_EXTENSION], { httpTransport: null, responseContent: null });
    const tree = (definitions: Resource[]) => (
      <ApplicationServicesProvider services={services}>
        <ExtensionRegistryProvider registry={registry}>
          <RequestTracingProvider
            workspaceId="w1"
            definitions={definitions}
            authContext={{ variables: {}, workspaceProfiles: [] }}
            addProvider={() => undefined}
            request={undefined}
            workspacePropagation={undefined}
          >
            <p>panel</p>
          </RequestTracingProvider>
        </ExtensionRegistryProvider>
      </ApplicationServicesProvider>
    );
    const view = render(tree([]));
    await Promise.resolve();
    expect(integrations).not.toHaveBeenCalled();
    view.rerender(tree([jaeger]));
    await waitFor(() => expect(integrations).toHaveBeenCalledWith("w1"));
    view.rerender(tree([]));
    expect(integrations).toHaveBeenCalledTimes(1);
  });
});
