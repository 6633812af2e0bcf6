import { resolveAuthInheritance, effectiveRequest } from "@/engine";
import { createDefaultAuth } from "@/model/auth-defaults";
import {
  bindRequestToSchema,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
} from "@/model/workspace";
import { documentAuthContext } from "./dynamic-sending";
import { requestConfigOf } from "./workbench-request-view";

describe("the workspace settings a mounted request view sends with", () => {
  it("let a request bound to a connection inherit the connection's auth and endpoint", () => {
    const connection = {
      ...createSchemaConnectionDocument(),
      endpoint: "http://127.0.0.1:4000/graphql",
      auth: { ...createDefaultAuth(), type: "bearer" as const, bearer: { token: "team", prefix: "Bearer" } },
    };
    const request = bindRequestToSchema(createGraphqlDocument().request, connection, true);
    const config = requestConfigOf({ headers: [], auth: [], schemaConnections: [connection], integrations: [] });
    const context = documentAuthContext(request, "graphql", config, "W", {}, [], "doc");
    const resolved = resolveAuthInheritance(request.auth, context);
    expect(resolved.error).toBeUndefined();
    expect(resolved.auth.bearer.token).toBe("team");
    // The endpoint follows the connection even once the request's own URL is stale.
    expect(effectiveRequest({ ...request, url: "http://old" }, "graphql", config).url).toBe(connection.endpoint);
  });

  it.each([
    { case: "switched on with an enabled integration", tracing: { enabled: true }, enabled: true, sent: "w3c" },
    { case: "switched on with the integration disabled", tracing: { enabled: true }, enabled: false, sent: "off" },
    { case: "not switched on", tracing: { enabled: false }, enabled: true, sent: "off" },
  ])(
    "send the request's trace propagation through the workspace's integrations: $case",
    ({ tracing, enabled, sent }) => {
      const integration = {
        kind: "integration" as const,
        id: "traces",
        name: "Local traces",
        provider: "jaeger",
        enabled,
        configVersion: 1,
        config: {},
        credentials: {},
        tracing: { propagation: "w3c" as const, requestHeaders: [], responseHeaders: [] },
      };
      const config = requestConfigOf({ headers: [], auth: [], schemaConnections: [], integrations: [integration] });
      const request = { ...createHttpDocument().request, tracing: { ...tracing, integrationId: "traces" } };
      expect(effectiveRequest(request, "http", config).tracePropagation).toBe(sent);
    },
  );

  it("keep a request's own propagation in a workspace without trace integrations", () => {
    const config = requestConfigOf({ headers: [], auth: [], schemaConnections: [], integrations: [] });
    const request = { ...createHttpDocument().request, tracePropagation: "b3" };
    expect(effectiveRequest(request, "http", config).tracePropagation).toBe("b3");
  });
});
