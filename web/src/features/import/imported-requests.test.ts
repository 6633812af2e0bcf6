// @vitest-environment node
import "fake-indexeddb/auto";
import { previewHost } from "@/features/persistence/testing";
import { executeRequest } from "@/engine/http/compile";
import { effectiveRequest } from "@/engine/http/effective-request";
import type { InlineResponse } from "@/engine/http/exchange";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { normalizeUrlScheme, parseQueryRows } from "@/model/url-params";
import type { RequestDocument } from "@/model/workspace";
import { importNewWorkspace } from "./apply-import";
import type { NormalizedImportResult } from "./import-result";

// Both importers keep a request's query apart from its URL, as the native side writes them.
const pair = (name: string, value: string, enabled: boolean) => ({ name, value, enabled });
const request = (url: string, params: ReturnType<typeof pair>[]) => ({
  kind: "http",
  id: "r1",
  name: "Users",
  method: "GET",
  url,
  params,
  pathParams: [],
  headers: [],
  body: { type: "none" },
  auth: { type: "none" },
});
const answers: Record<string, (origin: string, workspaceId: string) => NormalizedImportResult> = {
  "postman-collection": (origin, id) => ({
    adapter: "postman-collection",
    workspace: { id, name: "Echo", variables: [], headers: [], auth: [] },
    resources: [request(`${origin}/echo/users#top`, [pair("page", "2", true), pair("debug", "1", false)])],
    diagnostics: [],
    secrets: [],
  }),
  openapi: (origin, id) => ({
    adapter: "openapi",
    workspace: {
      id,
      name: "Echo",
      variables: [{ id: "v1", name: "baseUrl", kind: "static", enabled: true, sensitive: false, value: origin }],
      headers: [],
      auth: [],
    },
    resources: [request("{{baseUrl}}/echo/users", [pair("page", "2", true), pair("sort", "", false)])],
    diagnostics: [],
    secrets: [],
  }),
};

describe("a request imported with query parameters", () => {
  let server: LoopbackServer;
  beforeEach(async () => {
    server = await startLoopbackServer();
    server.route("/echo/users", (received) => ({ body: received.url }));
  });
  afterEach(() => server.close());

  it.each(Object.keys(answers))("from %s is sent with its ticked parameters", async (adapter) => {
    const { manager } = previewHost().manager();
    await manager.load();
    const { workspace } = await importNewWorkspace({ kind: "text", name: "echo.json", content: "{}" }, manager, {
      normalize: async (_source, workspaceId) => answers[adapter]!(server.origin, workspaceId),
    });
    const document = workspace.documents.find((d) => d.id === "r1") as RequestDocument;
    // The URL field and the Params rows say the same, so the send rebuilds the same query.
    expect(document.request.params.filter((row) => row.key !== "").map((row) => [row.key, row.enabled])).toEqual([
      ["page", true],
      [adapter === "openapi" ? "sort" : "debug", false],
    ]);
    const store = new MemoryContentStore();
    // As the view sends: the URL scheme normalised and the parameter rows read again from the URL.
    const effective = effectiveRequest(document.request, "http", { headers: [], auth: [] });
    const url = normalizeUrlScheme(effective.url);
    const draft = { ...effective, url, params: parseQueryRows(url, effective.params) };
    const variables = Object.fromEntries(workspace.variables.map((v) => [v.name, v.value ?? ""]));
    const result = (await executeRequest(
      draft,
      { variables },
      undefined,
      undefined,
      loopbackTransport(store),
      store,
    )) as InlineResponse;
    expect(result.text).toBe("/echo/users?page=2");
    expect(document.request.url).toMatch(/\/echo\/users\?page=2(#top)?$/);
  });
});
