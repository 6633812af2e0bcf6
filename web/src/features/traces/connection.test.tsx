import "fake-indexeddb/auto";
import { configure, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
import { JAEGER_EXTENSION } from "@/app/jaeger-extension";
import { buildExtensionRegistry, ExtensionRegistryProvider } from "@/features/extensions";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import type { Workspace } from "@/model/workspace";
import { TabStateScope, TabViewStateStore } from "@/ui";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import {
  AUTH_UNAVAILABLE,
  boundEndpoints,
  endpointBinding,
  endpointRefusedMessage,
  integrationEndpointReference,
  integrationSecretReference,
  resolveTraceConnection,
  withBoundEndpoint,
  type ConnectionServices,
  boundIntegrationAuth,
} from "./connection";
import { RequestTracingProvider } from "./request-tracing";
import { TraceLookupPanel } from "./trace-lookup-panel";

beforeAll(fillDomGaps);
configure({ asyncUtilTimeout: 5_000 });

const SAVED = "http://127.0.0.1:16686";
const MOVED = "http://collector.example:16686";
const q = (text: string) => `“${text}”`;
const context = { variables: {}, workspaceProfiles: [] };
const reference = (key: string, integration = "j1") => integrationSecretReference("w1", integration, key);
// The preview's secure store outlives one services object: each case keeps to an integration of its own.
let cases = 0;

function bearer(token: string): AuthRecord {
  const auth = createDefaultAuth();
  return { ...auth, type: "bearer", bearer: { ...auth.bearer, token } };
}

function freshServices(): ConnectionServices {
  return createBrowserPreviewServices();
}

describe("resolveTraceConnection", () => {
  it.each<{
    case: string;
    auth: "request" | "bearer";
    endpoint: string;
    stored: string | null;
    bound: string | null;
    outcome: string | { authorization: string };
  }>([
    {
      case: "credentials bound to the endpoint the definition names",
      auth: "request",
      endpoint: SAVED,
      stored: JSON.stringify(bearer("mine")),
      bound: SAVED,
      outcome: { authorization: "Bearer mine" },
    },
    {
      case: "a definition whose endpoint changed since the credentials were saved",
      auth: "request",
      endpoint: MOVED,
      stored: JSON.stringify(bearer("mine")),
      bound: SAVED,
      outcome: `The credentials of “Traces” were saved for ${q(SAVED)}; they would now go to ${q(MOVED)}. Nothing was sent. Save the integration again to use them with ${q(MOVED)}.`,
    },
    {
      case: "a bearer token bound elsewhere",
      auth: "bearer",
      endpoint: MOVED,
      stored: "mine",
      bound: SAVED,
      outcome: endpointRefusedMessage("Traces", [SAVED], MOVED),
    },
    {
      case: "credentials saved for two endpoints, the definition names the second",
      auth: "request",
      endpoint: MOVED,
      stored: JSON.stringify(bearer("mine")),
      bound: JSON.stringify([SAVED, MOVED]),
      outcome: { authorization: "Bearer mine" },
    },
    {
      case: "credentials saved for two endpoints, the definition names a third",
      auth: "bearer",
      endpoint: "http://127.0.0.1:9",
      stored: "mine",
      bound: JSON.stringify([SAVED, MOVED]),
      outcome: `The credentials of “Traces” were saved for ${q(SAVED)}, ${q(MOVED)}; they would now go to “http://127.0.0.1:9”. Nothing was sent. Save the integration again to use them with “http://127.0.0.1:9”.`,
    },
    {
      case: "credentials saved before they were bound to an endpoint",
      auth: "request",
      endpoint: SAVED,
      stored: JSON.stringify(bearer("mine")),
      bound: null,
      outcome: `The credentials of “Traces” were saved for no endpoint yet; they would now go to ${q(SAVED)}. Nothing was sent. Save the integration again to use them with ${q(SAVED)}.`,
    },
    {
      case: "nothing stored at all",
      auth: "request",
      endpoint: SAVED,
      stored: null,
      bound: null,
      outcome: AUTH_UNAVAILABLE,
    },
  ])("$case", async ({ auth, endpoint, stored, bound, outcome }) => {
    const services = freshServices();
    const id = `case-${++cases}`;
    const key = auth === "request" ? "auth" : "apiToken";
    if (stored !== null) await services.secureStore.set(reference(key, id), stored);
    if (bound !== null) await services.secureStore.set(integrationEndpointReference(reference(key, id)), bound);
    const resolving = resolveTraceConnection(
      { id, name: "Traces", config: { endpoint, auth } },
      "w1",
      context,
      services,
      new AbortController().signal,
    );
    if (typeof outcome === "string") {
      await expect(resolving).rejects.toThrow(new Error(outcome));
    } else {
      const connection = await resolving;
      expect(connection?.endpoint).toMatch(new RegExp(`^${endpoint}/?$`));
      expect(connection?.headers).toContainEqual(["Authorization", outcome.authorization]);
    }
  });

  it("names at most 64 bytes of the endpoint it refuses", async () => {
    const services = freshServices();
    await services.secureStore.set(reference("auth"), JSON.stringify(bearer("mine")));
    await services.secureStore.set(integrationEndpointReference(reference("auth")), SAVED);
    const long = `https://${"é".repeat(40)}.example/${"a".repeat(5000)}`;
    const failure = await resolveTraceConnection(
      { id: "j1", config: { endpoint: long, auth: "request" } },
      "w1",
      context,
      services,
      new AbortController().signal,
    ).catch((error: unknown) => error as Error);
    const quoted = /use them with “(.*)…”\.$/u.exec((failure as Error).message)?.[1] ?? "";
    expect(quoted).toBe(`https://${"é".repeat(28)}`);
    expect(new TextEncoder().encode(quoted).length).toBeLessThanOrEqual(64);
  });

  describe("with an endpoint that names a variable", () => {
    const TEMPLATE = "http://{{traceHost}}:16686/";
    const atSaved = { variables: { traceHost: "127.0.0.1" }, workspaceProfiles: [] };
    const atMoved = { variables: { traceHost: "collector.example" }, workspaceProfiles: [] };

    it("binds a credential to the host the variable names when it is saved", async () => {
      expect(await endpointBinding(TEMPLATE, atSaved)).toBe(SAVED);
      expect(await endpointBinding(`http://{{traceHost}}:16686/api/?a=1#x`, atSaved)).toBe(`${SAVED}/api`);
      // A plain endpoint is bound as written.
      expect(await endpointBinding(`${SAVED}/`, atSaved)).toBe(`${SAVED}/`);
    });

    it("keeps each host it was saved for: saved under one environment, then another, both are sent to", async () => {
      const services = freshServices();
      const id = `case-${++cases}`;
      const binding = integrationEndpointReference(reference("auth", id));
      await services.secureStore.set(reference("auth", id), JSON.stringify(bearer("mine")));
      for (const at of [atSaved, atMoved]) {
        const stored = await services.secureStore.get(binding);
        await services.secureStore.set(binding, withBoundEndpoint(stored, await endpointBinding(TEMPLATE, at)));
      }
      const atThird = { variables: { traceHost: "127.0.0.2" }, workspaceProfiles: [] };
      const lookup = (at: typeof atSaved) =>
        resolveTraceConnection(
          { id, name: "Traces", config: { endpoint: TEMPLATE, auth: "request" } },
          "w1",
          at,
          services,
          new AbortController().signal,
        );
      for (const at of [atMoved, atSaved, atMoved]) {
        expect((await lookup(at))?.headers).toContainEqual(["Authorization", "Bearer mine"]);
      }
      await expect(lookup(atThird)).rejects.toThrow(
        new Error(endpointRefusedMessage("Traces", [SAVED, MOVED], "http://127.0.0.2:16686")),
      );
    });

    // A refusal names the address the environment in use sends the endpoint to, never the template.
    it.each<{ case: string; bound: string; context: typeof atSaved; named?: string }>([
      { case: "sends the credential to the host it was saved for", bound: SAVED, context: atSaved },
      {
        case: "sends nothing once another environment names another host",
        bound: SAVED,
        context: atMoved,
        named: "http://collector.example:16686",
      },
      {
        case: "sends nothing for a binding that holds the template itself",
        bound: TEMPLATE,
        context: atSaved,
        named: SAVED,
      },
    ])("$case", async ({ bound, context: lookupContext, named }) => {
      const services = freshServices();
      const id = `case-${++cases}`;
      await services.secureStore.set(reference("auth", id), JSON.stringify(bearer("mine")));
      await services.secureStore.set(integrationEndpointReference(reference("auth", id)), bound);
      const resolving = resolveTraceConnection(
        { id, config: { endpoint: TEMPLATE, auth: "request" } },
        "w1",
        lookupContext,
        services,
        new AbortController().signal,
      );
      if (named === undefined) {
        expect((await resolving)?.headers).toContainEqual(["Authorization", "Bearer mine"]);
      } else {
        await expect(resolving).rejects.toThrow(new Error(endpointRefusedMessage(undefined, [bound], named)));
      }
    });
  });

  describe("with an OAuth token due for refresh", () => {
    let provider: LoopbackServer;
    beforeEach(async () => {
      provider = await startLoopbackServer();
      provider.route("/token", () => ({
        headers: [["Content-Type", "application/json"]],
        body: JSON.stringify({ access_token: "fresh", token_type: "Bearer", expires_in: 600 }),
      }));
    });
    afterEach(() => provider.close());

    it("asks for no token for an endpoint the credentials were not saved for", async () => {
      const store = new MemoryContentStore();
      const services: ConnectionServices = {
        ...freshServices(),
        httpTransport: loopbackTransport(store),
        responseContent: store,
      };
      const auth = createDefaultAuth();
      const oauth: AuthRecord = {
        ...auth,
        type: "oauth2",
        oauth2: {
          ...auth.oauth2,
          grantType: "client_credentials",
          tokenUrl: `${provider.origin}/token`,
          clientId: "app",
          clientSecret: "s",
          autoRefresh: true,
          token: { accessToken: "old", tokenType: "Bearer", obtainedAt: 0, expiresAt: 1 },
        },
      };
      // As the settings save it: its client secret bound to the token URL it names.
      const saved = boundIntegrationAuth(oauth, { workspaceId: "w1", id: "j1", name: "Traces" }, {});
      await services.secureStore.set(reference("auth"), JSON.stringify(saved));
      await services.secureStore.set(integrationEndpointReference(reference("auth")), SAVED);
      const resolve = (endpoint: string) =>
        resolveTraceConnection(
          { id: "j1", config: { endpoint, auth: "request" } },
          "w1",
          context,
          services,
          new AbortController().signal,
        );

      await expect(resolve(MOVED)).rejects.toThrow(new Error(endpointRefusedMessage(undefined, [SAVED], MOVED)));
      expect(provider.received).toEqual([]);

      const connection = await resolve(SAVED);
      expect(provider.received).toHaveLength(1);
      expect(connection?.headers).toContainEqual(["Authorization", "Bearer fresh"]);
    });
  });
});

describe("the endpoints a credential is bound to", () => {
  it.each<{ case: string; stored: string | null; endpoints: string[] }>([
    { case: "nothing stored", stored: null, endpoints: [] },
    { case: "one endpoint, as once stored", stored: SAVED, endpoints: [SAVED] },
    { case: "a template, as once stored", stored: "{{jaegerUrl}}", endpoints: ["{{jaegerUrl}}"] },
    { case: "a set", stored: JSON.stringify([SAVED, MOVED]), endpoints: [SAVED, MOVED] },
    { case: "a set holding something other than text", stored: JSON.stringify([SAVED, 7]), endpoints: [] },
    { case: "a set that does not parse", stored: `["${SAVED}"`, endpoints: [] },
  ])("reads $case", ({ stored, endpoints }) => {
    expect(boundEndpoints(stored)).toEqual(endpoints);
  });

  it("adds an endpoint once, after those saved before, and lets the one confirmed longest ago go past the limit", () => {
    expect(JSON.parse(withBoundEndpoint(SAVED, MOVED))).toEqual([SAVED, MOVED]);
    expect(JSON.parse(withBoundEndpoint(JSON.stringify([SAVED, MOVED]), SAVED))).toEqual([MOVED, SAVED]);
    const many = Array.from({ length: 40 }, (_, i) => `http://127.0.0.${i + 1}:16686`);
    const stored = many.reduce<string | null>((text, endpoint) => withBoundEndpoint(text, endpoint), null);
    expect(boundEndpoints(stored)).toEqual(many.slice(-32));
  });
});

describe("the Trace tab of an integration whose credentials were saved for another host", () => {
  type Resource = NonNullable<Workspace["extraResources"]>[number];

  it.each<{ case: string; endpoint: string; variables: Record<string, string>; named: string }>([
    { case: "the project file names another endpoint", endpoint: MOVED, variables: {}, named: MOVED },
    {
      case: "the environment in use sends its endpoint to another host",
      endpoint: "http://{{traceHost}}:16686",
      variables: { traceHost: "collector.example" },
      named: "http://collector.example:16686",
    },
  ])(
    "starts no lookup on its own and says to save the integration again when $case",
    async ({ endpoint, variables, named }) => {
      const preview = createBrowserPreviewServices();
      const trace = vi.fn(async () => null);
      const services = completeApplicationServices({
        ...preview,
        observability: {
          ...preview.observability,
          trace,
          integrations: async () => [
            { id: "j1", name: "Staging Jaeger", enabled: true, available: true, capabilities: ["traces"] },
          ],
        },
      });
      await services.secureStore.set(reference("auth"), JSON.stringify(bearer("mine")));
      await services.secureStore.set(integrationEndpointReference(reference("auth")), SAVED);
      const definition: Resource = {
        kind: "integration",
        id: "j1",
        name: "Staging Jaeger",
        provider: "jaeger",
        enabled: true,
        configVersion: 1,
        config: { endpoint, auth: "request" },
        credentials: { auth: { kind: "secret", ref: reference("auth") } },
      };
      render(
        <ApplicationServicesProvider services={services}>
          <ExtensionRegistryProvider
            registry={buildExtensionRegistry([JAEGER_EXTENSION], { httpTransport: null, responseContent: null })}
          >
            <RequestTracingProvider
              workspaceId="w1"
              definitions={[definition]}
              authContext={{ ...context, variables }}
              addProvider={() => undefined}
              request={undefined}
              workspacePropagation={undefined}
            >
              <TabStateScope store={new TabViewStateStore()} id="w1:d1">
                <TraceLookupPanel
                  workspaceId="w1"
                  documentId="d1"
                  startedAtMs={1_700_000_000_000}
                  integrationId="j1"
                  findQuery=""
                  findMatchIndex={0}
                  onFindMatchCount={() => undefined}
                  onOpenFind={() => undefined}
                />
              </TabStateScope>
            </RequestTracingProvider>
          </ExtensionRegistryProvider>
        </ApplicationServicesProvider>,
      );
      expect(await screen.findByRole("alert")).toHaveTextContent(
        endpointRefusedMessage("Staging Jaeger", [SAVED], named),
      );
      expect(screen.getByRole("alert")).not.toHaveTextContent("{{");
      expect(trace).not.toHaveBeenCalled();
    },
  );
});
