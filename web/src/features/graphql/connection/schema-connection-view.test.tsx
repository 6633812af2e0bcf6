import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { buildSchema, graphqlSync, introspectionFromSchema } from "graphql";
import { useState, type RefObject } from "react";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { loadCookieJars, WorkspaceCookieJar } from "@/engine";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
  type Received,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth } from "@/model/auth-defaults";
import { createSchemaConnectionDocument, type SchemaDocument } from "@/model/workspace";
import { fillDomGaps, fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { schemaCacheIdentity } from "./identity";
import {
  INTROSPECTION_HTML,
  INTROSPECTION_MAX_BYTES,
  INTROSPECTION_NOT_JSON,
  INTROSPECTION_TOO_LARGE,
} from "./introspection";
import { SchemaConnectionView } from "./schema-connection-view";
import { TYPING_PAUSE_MS } from "@/fields/use-pending-text";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

const SDL = `
type Query {
  "One user"
  user(id: ID!): User
  users: [User!]!
}
type User { id: ID! name: String }
`;
const schema = buildSchema(SDL);

fillDomGaps();
fillTextRangeRects();

let server: LoopbackServer;
let answer: "ok" | "unauthorized" = "ok";
let delayMs = 0;
beforeAll(async () => {
  server = await startLoopbackServer();
  server.route("/graphql", (received: Received) => {
    if (answer === "unauthorized") return { status: 401, body: "no" };
    const { query, variables, operationName } = JSON.parse(received.body.toString("utf8")) as {
      query: string;
      variables: Record<string, unknown>;
      operationName?: string;
    };
    const result = graphqlSync({ schema, source: query, variableValues: variables, operationName });
    return { status: 200, headers: [["content-type", "application/json"]], body: JSON.stringify(result), delayMs };
  });
});
afterAll(() => server.close());
beforeAll(() => {
  const page = "<!doctype html>\n<html><body>Sign in</body></html>";
  server.route("/page", { headers: [["content-type", "text/html"]], body: page });
  server.route("/text", { headers: [["content-type", "text/plain"]], body: "type Query { a: Int }" });
  // One byte over the limit, and a valid JSON text, so that only its size refuses it.
  const large = Buffer.alloc(INTROSPECTION_MAX_BYTES + 1, 0x20);
  large.write("{}", 0);
  server.route("/large", { headers: [["content-type", "application/json"]], body: large });
});
beforeEach(() => {
  answer = "ok";
  delayMs = 0;
  server.received.length = 0;
});

type Edit = (patch: Partial<SchemaDocument>) => void;

function Harness({
  initial,
  documentRef,
  editRef,
}: {
  initial: SchemaDocument;
  documentRef: { current: SchemaDocument };
  editRef?: RefObject<Edit | null>;
}) {
  const [document, setDocument] = useState(initial);
  documentRef.current = document;
  // The host merges every change into the document, as the workbench does.
  const onChange: Edit = (patch) => setDocument((current) => ({ ...current, ...patch }));
  if (editRef) editRef.current = onChange;
  return (
    <SchemaConnectionView
      document={document}
      variables={{ host: server.origin }}
      workspaceConfig={{ headers: [], auth: [] }}
      cookieJar={new WorkspaceCookieJar()}
      environmentId={null}
      isDefault={false}
      onDefaultChange={() => {}}
      onChange={onChange}
      onWorkspaceAuthChange={() => {}}
      onCreateRequest={() => {}}
    />
  );
}

function mount(patch: Partial<SchemaDocument> = {}, saveInlineResponse = vi.fn(async () => "/tmp/schema.graphql")) {
  const store = new MemoryContentStore();
  const services = {
    httpTransport: loopbackTransport(store),
    responseContent: store,
    downloads: { saveInlineResponse },
    oauthCallback: { authorize: vi.fn(), cancel: vi.fn(async () => undefined) },
  } as unknown as ApplicationServices;
  const initial: SchemaDocument = {
    ...createSchemaConnectionDocument(),
    name: "Users API",
    endpoint: "{{host}}/graphql",
    auth: { ...createDefaultAuth(), type: "bearer", bearer: { token: "secret-1", prefix: "Bearer" } },
    introspectionHeaders: [{ id: "header-1", name: "X-Client", value: "yorl", enabled: true }],
    ...patch,
  };
  const documentRef = { current: initial };
  const editRef: RefObject<Edit | null> = { current: null };
  const view = render(
    <ApplicationServicesProvider services={services}>
      <Harness initial={initial} documentRef={documentRef} editRef={editRef} />
    </ApplicationServicesProvider>,
  );
  return { ...view, documentRef, editRef, store, saveInlineResponse };
}

const status = () => screen.getByRole("status").textContent;
const header = (received: Received, name: string) =>
  received.headers.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];

describe("SchemaConnectionView", () => {
  it("introspects its endpoint, and a 401 on reload keeps the old schema with the failure", async () => {
    const user = userEvent.setup();
    const { documentRef, store } = mount();
    expect(status()).toBe("Not fetched");
    expect(screen.getByText("No schema loaded")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(status()).not.toBe("Loading"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(status()).toBe("Loaded");
    const sent = server.received[0]!;
    const body = JSON.parse(sent.body.toString("utf8")) as { operationName: string; query: string };
    expect(body.operationName).toBe("IntrospectionQuery");
    expect(body.query).toContain("__schema");
    expect(header(sent, "authorization")).toBe("Bearer secret-1");
    expect(header(sent, "x-client")).toBe("yorl");

    const loaded = documentRef.current;
    expect(loaded.sdl).toContain("type User");
    expect(loaded).toMatchObject({
      saved: true,
      source: "introspection",
      sourceLabel: "{{host}}/graphql",
      schemaSource: { type: "introspection" },
    });
    expect(loaded.fetchStatus).toBeUndefined();
    expect(loaded.cacheIdentity).toBe(
      await schemaCacheIdentity(loaded, { headers: [], auth: [] }, { host: server.origin }, null),
    );
    expect(screen.getByText("Updated just now")).toBeInTheDocument();
    // Query, User, and the scalars ID, String and Boolean.
    expect(screen.getByText("5 types")).toBeInTheDocument();
    expect(screen.getByText("5 types indexed")).toBeInTheDocument();
    expect(screen.getByText("Introspection: {{host}}/graphql")).toBeInTheDocument();
    expect(store.bodies.size).toBe(0);

    answer = "unauthorized";
    await user.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() =>
      expect(screen.getByRole("alert")).toHaveTextContent("Introspection failed: HTTP 401 Unauthorized"),
    );
    expect(status()).toBe("Error");
    expect(documentRef.current.sdl).toBe(loaded.sdl);
    expect(documentRef.current.loadedAt).toBe(loaded.loadedAt);
    expect(documentRef.current.fetchError).toBe("Introspection failed: HTTP 401 Unauthorized");
    expect(screen.getByText("5 types")).toBeInTheDocument();
    expect(store.bodies.size).toBe(0);

    // The next success clears the failure.
    answer = "ok";
    await user.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(status()).toBe("Loaded"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(documentRef.current.fetchError).toBeUndefined();
  });

  it("turns Stale when a setting changes after loading", async () => {
    const user = userEvent.setup();
    const { editRef } = mount();
    await user.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(status()).toBe("Loaded"));
    act(() =>
      editRef.current!({ introspectionHeaders: [{ id: "header-1", name: "X-Client", value: "v2", enabled: true }] }),
    );
    await waitFor(() => expect(status()).toBe("Stale"));
    act(() =>
      editRef.current!({ introspectionHeaders: [{ id: "header-1", name: "X-Client", value: "yorl", enabled: true }] }),
    );
    await waitFor(() => expect(status()).toBe("Loaded"));
  });

  it("drops the answer of an introspection whose endpoint was edited meanwhile", async () => {
    const user = userEvent.setup();
    delayMs = 300;
    const { documentRef, editRef } = mount();
    await user.click(screen.getByRole("button", { name: "Reload" }));
    expect(status()).toBe("Loading");
    expect(screen.getByRole("button", { name: "Reload" })).toBeDisabled();
    act(() => editRef.current!({ endpoint: "{{host}}/graphql?v=2" }));
    await waitFor(() => expect(status()).toBe("Not fetched"), { timeout: 3000 });
    expect(server.received).toHaveLength(1);
    expect(documentRef.current.sdl).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("cancels a running fetch without showing a failure", async () => {
    const user = userEvent.setup();
    delayMs = 2000;
    const { documentRef } = mount();
    await user.click(screen.getByRole("button", { name: "Reload" }));
    await user.click(screen.getByRole("button", { name: "Cancel fetch" }));
    await waitFor(() => expect(status()).toBe("Not fetched"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(documentRef.current.fetchStatus).toBeUndefined();
    expect(screen.getByRole("button", { name: "Reload" })).toBeEnabled();
  });

  it.each([
    ["an HTML page", "/page", INTROSPECTION_HTML],
    ["text that is not JSON", "/text", INTROSPECTION_NOT_JSON],
    ["an answer over the size limit", "/large", INTROSPECTION_TOO_LARGE],
  ])("says so when the endpoint answers %s, keeping the saved schema", async (_name, path, message) => {
    const user = userEvent.setup();
    const { documentRef, store } = mount({ endpoint: `{{host}}${path}`, sdl: SDL });
    await user.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(status()).toBe("Error"), { timeout: 10000 });
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    expect(documentRef.current.sdl).toBe(SDL);
    expect(store.bodies.size).toBe(0);
  });

  it("disables Reload of an introspection source while the endpoint is blank", () => {
    mount({ endpoint: "  " });
    expect(screen.getByRole("button", { name: "Reload" })).toBeDisabled();
  });

  const introspectionJson = JSON.stringify({ data: introspectionFromSchema(schema) });
  it.each([
    ["users.graphql", "sdl-file", SDL],
    ["users.json", "introspection-json", `  ${introspectionJson}`],
  ])("loads %s as %s", async (name, type, text) => {
    const user = userEvent.setup();
    const { documentRef } = mount();
    await user.click(screen.getByRole("button", { name: "Source" }));
    await user.click(await screen.findByRole("menuitem", { name: "SDL or introspection file" }));
    await user.upload(screen.getByLabelText("Schema file"), new File([text], name, { type: "text/plain" }));
    await waitFor(() => expect(status()).toBe("Loaded"));
    expect(documentRef.current).toMatchObject({
      source: "file",
      sourceLabel: name,
      schemaSource: { type, location: name },
    });
    expect(documentRef.current.sdl).toContain("type User {\n  id: ID!\n  name: String\n}");
    expect(screen.getByText(`File: ${name}`)).toBeInTheDocument();
    expect(server.received).toHaveLength(0);
    // A file source reloads by choosing a file again.
    expect(screen.getByRole("button", { name: "Reload" })).toBeEnabled();
  });

  it.each([
    ["broken.graphql", "type Query {", /^Syntax Error: Expected Name, found <EOF>\./],
    ["broken.json", "{ not json", /JSON/],
    [
      "errors.json",
      JSON.stringify({ errors: [{ message: "Not allowed" }, { message: "Try later" }] }),
      /^Not allowed\nTry later$/,
    ],
    ["invalid.graphql", "type User { id: ID }", /^Query root type must be provided\.$/],
  ])("shows why %s cannot be read and keeps the saved schema", async (name, text, message) => {
    const user = userEvent.setup();
    const { documentRef } = mount({ sdl: "type Query {\n  kept: Int\n}", source: "file", sourceLabel: "old.graphql" });
    await user.upload(screen.getByLabelText("Schema file"), new File([text], name));
    await waitFor(() => expect(status()).toBe("Error"));
    expect(screen.getByRole("alert").textContent).toMatch(message);
    expect(documentRef.current.sdl).toBe("type Query {\n  kept: Int\n}");
    expect(documentRef.current.sourceLabel).toBe("old.graphql");
  });

  it("shows a saved schema that no longer parses in place of the explorer", () => {
    mount({ sdl: "type Query {" });
    expect(screen.getByRole("alert")).toHaveTextContent("Syntax Error");
    expect(screen.getByText("No schema loaded")).toBeInTheDocument();
    expect(
      screen.getByText("Reload through introspection or choose an SDL / introspection JSON source."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Download schema" })).toBeDisabled();
  });

  it("downloads the SDL, pins and unpins it, and shows why a save failed", async () => {
    const user = userEvent.setup();
    const save = vi.fn(async () => "/tmp/schema.graphql");
    const { documentRef } = mount({ sdl: SDL, pinned: false }, save);
    await user.click(screen.getByRole("button", { name: "Download schema" }));
    expect(save).toHaveBeenCalledWith(expect.any(String), "schema.graphql", "text/plain", {
      dialogTitle: "Save GraphQL schema",
    });
    const sent = (save.mock.calls[0] as unknown as [string])[0];
    expect(new TextDecoder().decode(Uint8Array.from(atob(sent), (c) => c.charCodeAt(0)))).toBe(SDL);

    const pin = screen.getByRole("button", { name: "Include the schema SDL in the project" });
    expect(pin).toHaveAttribute("aria-pressed", "false");
    await user.click(pin);
    expect(documentRef.current.pinned).toBe(true);
    await user.click(pin);
    expect(documentRef.current.pinned).toBe(false);

    save.mockRejectedValueOnce(new Error("The folder is read-only."));
    await user.click(screen.getByRole("button", { name: "Download schema" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The folder is read-only.");
    save.mockRejectedValueOnce(new Error(""));
    await user.click(screen.getByRole("button", { name: "Download schema" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Could not save the schema."));
  });

  it("edits name, endpoint and introspection headers in its settings, forcing credential headers secure", async () => {
    const user = userEvent.setup();
    const { documentRef } = mount({
      source: "file",
      introspectionHeaders: [
        { id: "header-1", name: "X-Api-Key", value: "k", enabled: true },
        { id: "header-2", name: "Accept", value: "application/json", enabled: true },
        { id: "header-3", name: "", value: "", enabled: false },
      ],
    });
    await user.click(screen.getByRole("button", { name: "Schema Connection settings" }));
    const dialog = screen.getByRole("dialog", { name: "Schema Connection settings" });
    const name = within(dialog).getByLabelText("Connection name");
    await user.clear(name);
    await user.type(name, "Accounts");
    expect(documentRef.current.name).toBe("Accounts");
    expect(
      within(dialog).getByText("The imported file describes the schema. Requests are sent to this endpoint."),
    ).toBeInTheDocument();
    const endpoint = within(dialog).getByLabelText("Request endpoint");
    await user.clear(endpoint);
    await user.type(endpoint, "http://api.test/gql");

    await user.click(within(dialog).getByRole("tab", { name: "Introspection headers" }));
    expect(documentRef.current.endpoint).toBe("http://api.test/gql");
    const apiKey = within(dialog).getByRole("switch", { name: "Store X-Api-Key securely" });
    expect(apiKey).toBeChecked();
    expect(apiKey).toBeDisabled();
    const accept = within(dialog).getByRole("switch", { name: "Store Accept securely" });
    expect(accept).not.toBeChecked();
    await user.click(accept);
    expect(documentRef.current.introspectionHeaders.find((h) => h.name === "Accept")?.secret).toBe(true);
    await user.click(within(dialog).getByRole("switch", { name: "Store Accept securely" }));
    expect(documentRef.current.introspectionHeaders.find((h) => h.name === "Accept")?.secret).toBe(false);
    expect(within(dialog).queryByRole("switch", { name: /Store\s+securely/ })).toBeNull();

    await user.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  describe("the endpoint typed in its settings", () => {
    const TYPED = "http://api.test/graphql";
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    /** Opens the settings and types the endpoint a key at a time, as quickly as input events come. */
    function typeEndpoint() {
      const mounted = mount({ sdl: SDL, endpoint: "" });
      fireEvent.click(screen.getByRole("button", { name: "Schema Connection settings" }));
      const dialog = screen.getByRole("dialog", { name: "Schema Connection settings" });
      const field = within(dialog).getByLabelText("Request endpoint");
      for (let length = 1; length <= TYPED.length; length += 1)
        fireEvent.change(field, { target: { value: TYPED.slice(0, length) } });
      // The field shows every key, and the connection, with its schema, is left alone meanwhile.
      expect(field).toHaveValue(TYPED);
      expect(mounted.documentRef.current.endpoint).toBe("");
      return { ...mounted, dialog, field };
    }

    it.each([
      [
        "Done",
        ({ dialog }: { dialog: HTMLElement }) => fireEvent.click(within(dialog).getByRole("button", { name: "Done" })),
      ],
      ["Escape", ({ dialog }: { dialog: HTMLElement }) => fireEvent.keyDown(dialog, { key: "Escape" })],
      [
        "another tab",
        ({ dialog }: { dialog: HTMLElement }) =>
          fireEvent.click(within(dialog).getByRole("tab", { name: "Authentication" })),
      ],
      ["leaving the field", ({ field }: { field: HTMLElement }) => fireEvent.blur(field)],
    ])("is kept whole when %s comes right after the last key", (_name, leave) => {
      const typed = typeEndpoint();
      leave(typed);
      expect(typed.documentRef.current.endpoint).toBe(TYPED);
    });

    it("is handed on once typing pauses", () => {
      const { documentRef, field } = typeEndpoint();
      act(() => {
        vi.advanceTimersByTime(TYPING_PAUSE_MS);
      });
      expect(documentRef.current.endpoint).toBe(TYPED);
      expect(field).toHaveValue(TYPED);
    });
  });

  it("introspects with the auth its settings edit, which is always stored securely", async () => {
    const user = userEvent.setup();
    const { documentRef } = mount();
    await user.click(screen.getByRole("button", { name: "Schema Connection settings" }));
    const dialog = screen.getByRole("dialog", { name: "Schema Connection settings" });
    await user.click(within(dialog).getByRole("tab", { name: "Authentication" }));
    const token = within(dialog).getByLabelText("Bearer token");
    await user.clear(token);
    await user.type(token, "secret-2");
    expect(within(dialog).queryByRole("switch", { name: "Store token as secret" })).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(documentRef.current.auth.bearer.token).toBe("secret-2");

    await user.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(status()).toBe("Loaded"));
    expect(header(server.received[0]!, "authorization")).toBe("Bearer secret-2");
  });
});
