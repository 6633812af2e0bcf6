import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { VariableActionsProvider, type VariableActions } from "@/fields";
import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import type { Variable } from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { AuthEditor, type AuthEditorProps } from "./auth-editor";
import { authBinding, type AuthContext } from "@/engine/auth/auth-binding";
import { OAuthTokenPanel } from "./oauth-token-panel";
import type { TokenRuntime } from "./token-runs";
import { flushPendingEdits } from "@/lib/pending-edits";
import { TYPING_PAUSE_MS } from "@/fields/use-pending-text";

beforeAll(fillDomGaps);

const NOW = Date.UTC(2026, 0, 1);

/** A runtime at rest: the editor only reads its state and calls its actions. */
function idleRuntime(state: Partial<TokenRuntime> = {}): TokenRuntime {
  return {
    busy: false,
    authorizing: false,
    error: "",
    now: NOW,
    run: vi.fn(async () => null),
    newerToken: () => null,
    cancel: vi.fn(),
    clearError: vi.fn(),
    ...state,
  };
}

function renderEditor(initial: AuthRecord, props: Partial<AuthEditorProps> = {}) {
  let latest = initial;
  function Harness() {
    const [auth, setAuth] = useState(initial);
    latest = auth;
    return (
      <AuthEditor
        auth={auth}
        onAuthChange={setAuth}
        context={props.context ?? {}}
        runtime={props.runtime ?? idleRuntime()}
        {...props}
      />
    );
  }
  render(<Harness />);
  return { latest: () => latest };
}

const withType = (type: AuthRecord["type"], changes: Partial<AuthRecord> = {}): AuthRecord => ({
  ...createDefaultAuth(),
  type,
  ...changes,
});

const base64url = (value: unknown) =>
  btoa(JSON.stringify(value)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const jwt = (claims: Record<string, unknown>) => `${base64url({ alg: "HS256", typ: "JWT" })}.${base64url(claims)}.sig`;

describe("the authentication editor", () => {
  it("offers the six kinds and keeps what was typed for another kind", () => {
    const { latest } = renderEditor(withType("basic", { basic: { username: "ann", password: "pw" } }));
    const kinds = () =>
      within(screen.getByRole("tablist", { name: "Authentication type" }))
        .getAllByRole("tab")
        .map((tab) => tab.textContent);
    expect(kinds()).toEqual(["None", "Bearer Token", "Basic Auth", "API Key", "OAuth 2.0", "Inherit"]);
    fireEvent.click(screen.getByRole("tab", { name: "Bearer Token" }));
    fireEvent.click(screen.getByRole("tab", { name: "Basic Auth" }));
    expect(screen.getByLabelText("Username")).toHaveValue("ann");
    expect(latest().basic).toEqual({ username: "ann", password: "pw" });
  });

  it("leaves Inherit out when inheriting is not allowed", () => {
    renderEditor(withType("none"), { allowInherit: false });
    expect(within(screen.getByRole("tablist", { name: "Authentication type" })).getAllByRole("tab")).toHaveLength(5);
    expect(screen.queryByRole("tab", { name: "Inherit" })).toBeNull();
  });

  it.each([
    ["Bearer abc.def", "abc.def"],
    ["  bearer\tabc ", "abc"],
    ["BEARER   abc", "abc"],
    [" abc ", "abc"],
    ["Bearerabc", "Bearerabc"],
  ])("stores the pasted token %j as %j", (pasted, stored) => {
    const { latest } = renderEditor(withType("bearer"));
    const field = screen.getByLabelText("Bearer token");
    fireEvent.change(field, { target: { value: pasted } });
    expect(field).toHaveValue(stored);
    fireEvent.blur(field);
    expect(latest().bearer.token).toBe(stored);
  });

  it.each(["Bearer abc", "bearer  abc", " abc "])(
    "keeps the token %j as typed key by key, and sends the token alone",
    async (typed) => {
      const { latest } = renderEditor(withType("bearer"));
      const field = screen.getByLabelText("Bearer token");
      await userEvent.type(field, typed);
      fireEvent.blur(field);
      expect(latest().bearer.token).toBe(typed);
      expect(authBinding(latest(), "https://api.test/")).toEqual({
        binding: { target: "header", name: "Authorization", value: "Bearer abc" },
      });
    },
  );

  it.each<[string, Partial<AuthRecord>, string]>([
    [
      "a secret refused on reading",
      { setAsideSecrets: { bearer: { reference: "yorl/w/auth/p/client-secret", message: "Refused: not yours." } } },
      "Refused: not yours.",
    ],
    ["a secret not copied from another resource", { secretNote: "Not copied: enter it." }, "Not copied: enter it."],
  ])("says why the field is empty for %s, until a token is entered", (_, changes, sentence) => {
    renderEditor(withType("bearer", changes));
    expect(screen.getByRole("note")).toHaveTextContent(sentence);
    const field = screen.getByLabelText("Bearer token");
    fireEvent.change(field, { target: { value: "mine" } });
    fireEvent.blur(field);
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("keeps the bearer token as a secret unless told otherwise", () => {
    const { latest } = renderEditor(withType("bearer"));
    const secret = screen.getByRole("checkbox", { name: "Store token as secret" });
    expect(secret).toHaveAttribute("aria-checked", "true");
    fireEvent.click(secret);
    expect(latest().credentialStorage).toEqual({ bearer: "plain" });
    fireEvent.click(secret);
    expect(latest().credentialStorage).toEqual({ bearer: "secret" });
  });

  it("has no storage choice where only secrets are kept", () => {
    renderEditor(withType("bearer"), { secureStorageOnly: true });
    expect(screen.queryByRole("checkbox", { name: "Store token as secret" })).toBeNull();
  });

  it.each([
    ["a JWT that expires in 90 seconds", jwt({ sub: "ann", exp: (NOW + 90_000) / 1000 }), "Expires in 2m"],
    ["a JWT without exp", jwt({ sub: "ann" }), "No exp claim"],
    ["an expired JWT", jwt({ sub: "ann", exp: (NOW - 1_000) / 1000 }), "Expired"],
  ])("%s can be inspected and tells its expiry", (_name, token, expiry) => {
    renderEditor(withType("bearer", { bearer: { token: `Bearer ${token}`, prefix: "Bearer" } }));
    expect(screen.getByText(expiry)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Inspect JWT" }));
    expect(screen.getByRole("button", { name: "Hide JWT" })).toBeInTheDocument();
    expect(screen.getByText("Header")).toBeInTheDocument();
    expect(screen.getByText("Claims")).toBeInTheDocument();
  });

  it.each([
    ["an opaque token", "abc123"],
    ["three parts that are not JSON objects", `${base64url([1])}.${base64url({})}.x`],
    ["a variable that is not defined", "{{missing}}"],
  ])("shows nothing to inspect for %s", (_name, token) => {
    renderEditor(withType("bearer", { bearer: { token, prefix: "Bearer" } }));
    expect(screen.queryByRole("button", { name: /JWT/ })).toBeNull();
  });

  it("names the API key field after where the key goes", async () => {
    const { latest } = renderEditor(withType("api-key"));
    expect(screen.getByLabelText("Key name")).toHaveAttribute("placeholder", "X-API-Key");
    expect(screen.getByLabelText("Key value")).toHaveAttribute("placeholder", "Enter API key");
    fireEvent.click(screen.getByRole("combobox", { name: "Add API key to" }));
    const options = await screen.findAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual(["Header", "Query param", "Cookie"]);
    fireEvent.click(screen.getByRole("option", { name: "Query param" }));
    expect(latest().apiKey.placement).toBe("query");
    expect(screen.getByLabelText("Key name")).toHaveAttribute("placeholder", "api_key");
  });

  it("choosing another kind clears the token runtime's error", () => {
    const runtime = idleRuntime({ error: "Token request canceled." });
    renderEditor(withType("oauth2"), { runtime });
    expect(screen.getByRole("alert")).toHaveTextContent("Token request canceled.");
    fireEvent.click(screen.getByRole("tab", { name: "Basic Auth" }));
    expect(runtime.clearError).toHaveBeenCalled();
  });
});

describe("credential fields and variables", () => {
  const variables: Variable[] = [
    { id: "v-plain", name: "plainId", enabled: true, sensitive: false, kind: "static", value: "x" },
    { id: "v-secret", name: "vaulted", enabled: true, sensitive: true, kind: "static", value: "" },
  ];
  const actions = (): VariableActions => ({
    definitions: variables,
    onOpenVariable: vi.fn(),
    onCreateMissingVariable: vi.fn(),
  });

  it("asks for an encrypted variable where a secret uses a plain one, and opens it", () => {
    const variableActions = actions();
    const auth = withType("oauth2");
    renderEditor(
      { ...auth, oauth2: { ...auth.oauth2, clientSecret: "k-{{plainId}}-{{vaulted}}" } },
      { variableActions },
    );
    const note = screen.getByText(/Use an encrypted variable for credentials/);
    expect(note).toHaveTextContent("Use an encrypted variable for credentials. {{plainId}}");
    expect(screen.getByLabelText("Client Secret")).toHaveAttribute("aria-describedby", note.id);
    fireEvent.click(within(note).getByRole("button", { name: "{{plainId}}" }));
    expect(variableActions.onOpenVariable).toHaveBeenCalledWith("v-plain");
  });

  it("says nothing where the field is no secret or the variable is encrypted", () => {
    const auth = withType("oauth2");
    renderEditor(
      { ...auth, oauth2: { ...auth.oauth2, clientId: "{{plainId}}", clientSecret: "{{vaulted}}" } },
      { variableActions: actions() },
    );
    expect(screen.queryByText(/Use an encrypted variable/)).toBeNull();
  });

  it("makes a variable created from a secret field sensitive, and suggests only sensitive ones for the client secret", async () => {
    const variableActions = actions();
    function Harness() {
      const [auth, setAuth] = useState(withType("oauth2"));
      return (
        <VariableActionsProvider value={variableActions}>
          <AuthEditor auth={auth} onAuthChange={setAuth} context={{}} runtime={idleRuntime()} />
        </VariableActionsProvider>
      );
    }
    render(<Harness />);
    const secret = screen.getByLabelText<HTMLInputElement>("Client Secret");
    const typeAt = (input: HTMLInputElement, text: string, caret = text.length) => {
      input.focus();
      fireEvent.change(input, { target: { value: text } });
      input.setSelectionRange(caret, caret);
      fireEvent.keyUp(input, { key: "ArrowLeft" });
    };
    typeAt(secret, "{{");
    const suggested = await screen.findAllByRole("option");
    expect(suggested.map((option) => option.textContent)).toEqual(["vaultedStatic"]);

    typeAt(secret, "{{newKey}}", 4);
    fireEvent.click(await screen.findByRole("button", { name: "Create environment variable" }));
    expect(variableActions.onCreateMissingVariable).toHaveBeenCalledWith("newKey", "static", true);

    const clientId = screen.getByLabelText<HTMLInputElement>("Client ID");
    typeAt(clientId, "{{");
    expect((await screen.findAllByRole("option")).map((option) => option.textContent)).toEqual([
      "plainIdStatic",
      "vaultedStatic",
    ]);
  });
});

describe("the inherit panel", () => {
  const bearer = withType("bearer", { bearer: { token: "t", prefix: "Bearer" } });
  const oauth = withType("oauth2");
  const profiles = [
    { id: "p1", name: "Production", auth: bearer },
    { id: "p2", name: "Partners", auth: oauth },
  ];
  const inherit = (changes: Partial<AuthRecord["inherit"]> = {}) =>
    withType("inherit", { inherit: { source: "auto", ...changes } });

  it.each<[string, AuthRecord, AuthContext, string, string]>([
    [
      "the first profile by default",
      inherit(),
      { workspaceProfiles: profiles },
      "Production",
      "Production · Bearer Token",
    ],
    [
      "the named profile",
      inherit({ source: "workspace", profileId: "p2" }),
      { workspaceProfiles: profiles },
      "Partners",
      "Partners · OAuth 2.0",
    ],
    [
      "the schema connection",
      inherit({ source: "schema" }),
      { schema: { id: "s", name: "Orders", auth: bearer }, workspaceProfiles: profiles },
      "Schema: Orders",
      "Orders · Bearer Token",
    ],
  ])("shows %s as the source and what it resolves to", (_name, auth, context, chosen, status) => {
    renderEditor(auth, { context });
    expect(screen.getByRole("combobox", { name: "Inherit authentication from" })).toHaveTextContent(chosen);
    expect(screen.getByRole("status")).toHaveTextContent(`Authentication inherited from ${status}`);
  });

  it("offers no choice for a single profile", () => {
    renderEditor(inherit(), { context: { workspace: { id: "p1", name: "Production", auth: bearer } } });
    expect(screen.queryByRole("combobox", { name: "Inherit authentication from" })).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("Authentication inherited from Production · Bearer Token");
  });

  it.each<[string, AuthRecord, string]>([
    [
      "a profile that does not apply",
      inherit({ source: "workspace", profileId: "gone" }),
      "The selected shared authentication profile is unavailable for this request.",
    ],
    ["no profile at all", inherit(), "No authentication is configured for this workspace or environment."],
  ])("tells the problem for %s", (_name, auth, message) => {
    renderEditor(auth, { context: {} });
    expect(screen.getByRole("alert")).toHaveTextContent(message);
  });

  it("choosing the schema or a profile sets where the record inherits from", async () => {
    const { latest } = renderEditor(withType("none"), {
      context: { schema: { id: "s", name: "Orders", auth: bearer }, workspaceProfiles: profiles },
    });
    fireEvent.click(screen.getByRole("tab", { name: "Inherit" }));
    expect(latest().inherit).toEqual({ source: "schema" });
    fireEvent.click(screen.getByRole("combobox", { name: "Inherit authentication from" }));
    fireEvent.click(await screen.findByRole("option", { name: "Partners" }));
    expect(latest().inherit).toEqual({ source: "workspace", profileId: "p2" });
  });
});

describe("the token panel", () => {
  const token = (changes: Partial<OAuthToken> = {}): OAuthToken => ({
    accessToken: "tok",
    tokenType: "Bearer",
    obtainedAt: NOW - 1_000,
    expiresAt: NOW + 58_500,
    ...changes,
  });
  const record = (grantType: AuthRecord["oauth2"]["grantType"], held: OAuthToken | null): AuthRecord => {
    const auth = withType("oauth2");
    return { ...auth, oauth2: { ...auth.oauth2, grantType, token: held } };
  };

  it.each<[string, AuthRecord, Partial<TokenRuntime>, string, boolean, string | null]>([
    ["client credentials without token", record("client_credentials", null), {}, "Fetch & use token", false, null],
    ["browser grant without token", record("authorization_code", null), {}, "Authorize & use token", false, null],
    ["a fetch in flight", record("client_credentials", token()), { busy: true }, "Fetching token…", true, "Cancel"],
    [
      "a browser sign-in in flight",
      record("authorization_code", null),
      { busy: true, authorizing: true },
      "Waiting for authorization…",
      true,
      "Cancel",
    ],
    ["a client-credentials token", record("client_credentials", token()), {}, "Fetch & use token", false, "Refresh"],
  ])("%s: main button and the one beside it", (_name, auth, state, main, disabled, beside) => {
    render(
      <OAuthTokenPanel
        auth={auth}
        runtime={idleRuntime(state)}
        onAutoRefreshChange={() => {}}
        onClearToken={() => {}}
      />,
    );
    const button = screen.getByRole("button", { name: main });
    expect(button).toHaveProperty("disabled", disabled);
    for (const other of ["Cancel", "Refresh"]) {
      expect(screen.queryByRole("button", { name: other }) !== null).toBe(other === beside);
    }
  });

  it.each<[string, AuthRecord, string, string, boolean]>([
    [
      "client credentials",
      record("client_credentials", token()),
      "Expires in 59s",
      "Renews with client credentials",
      false,
    ],
    [
      "a browser token with a refresh token",
      record("authorization_code", token({ refreshToken: "r" })),
      "Expires in 59s",
      "Refresh token available",
      false,
    ],
    [
      "a browser token without one",
      record("authorization_code", token({ expiresAt: undefined })),
      "Expiry not provided",
      "No refresh token provided",
      true,
    ],
    [
      "an expired token",
      record("client_credentials", token({ expiresAt: NOW })),
      "Expired",
      "Renews with client credentials",
      false,
    ],
  ])("%s: status, renewal and whether Refresh is refused", (_name, auth, status, renewal, refused) => {
    render(
      <OAuthTokenPanel auth={auth} runtime={idleRuntime()} onAutoRefreshChange={() => {}} onClearToken={() => {}} />,
    );
    expect(screen.getByRole("status", { name: "Token status" })).toHaveTextContent(status);
    expect(screen.getByText(renewal)).toBeInTheDocument();
    expect(screen.getByLabelText("OAuth access token")).toHaveValue("tok");
    expect(screen.getByRole("button", { name: "Refresh" })).toHaveProperty("disabled", refused);
  });

  it("runs the mode each button asks for, and Cancel stops the run", () => {
    const runtime = idleRuntime();
    const auth = record("client_credentials", token());
    const { rerender } = render(
      <OAuthTokenPanel auth={auth} runtime={runtime} onAutoRefreshChange={() => {}} onClearToken={() => {}} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Fetch & use token" }));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(vi.mocked(runtime.run).mock.calls).toEqual([["initial"], ["refresh"]]);
    const busy = { ...runtime, busy: true };
    rerender(<OAuthTokenPanel auth={auth} runtime={busy} onAutoRefreshChange={() => {}} onClearToken={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(runtime.cancel).toHaveBeenCalledTimes(1);
  });
});

describe("credentials typed fast", () => {
  afterEach(() => vi.useRealTimers());

  /** Keys 25 ms apart on the test's own clock, so the typing never pauses by itself. */
  function typeFast(field: HTMLElement, text: string) {
    const input = field as HTMLInputElement;
    act(() => input.focus());
    for (const key of text) {
      fireEvent.keyDown(input, { key });
      fireEvent.change(input, { target: { value: input.value + key } });
      fireEvent.keyUp(input, { key });
      act(() => {
        vi.advanceTimersByTime(25);
      });
    }
  }

  function renderCounting(initial: AuthRecord) {
    const writes: AuthRecord[] = [];
    function Harness() {
      const [auth, setAuth] = useState(initial);
      return (
        <>
          <AuthEditor
            auth={auth}
            onAuthChange={(next) => {
              writes.push(next);
              setAuth(next);
            }}
            context={{}}
            runtime={idleRuntime()}
          />
          <button type="button">Elsewhere</button>
        </>
      );
    }
    const mounted = render(<Harness />);
    return { writes, unmount: mounted.unmount };
  }

  const token = jwt({ sub: "1", exp: NOW / 1000 + 3600 });
  const FIELDS: Array<[string, AuthRecord, string, string, (auth: AuthRecord) => string]> = [
    ["the bearer token", withType("bearer"), "Bearer token", token, (auth) => auth.bearer.token],
    [
      "an OAuth client secret",
      withType("oauth2"),
      "Client Secret",
      "s3cr3t-{{clientSecret}}",
      (a) => a.oauth2.clientSecret,
    ],
    ["an OAuth token URL", withType("oauth2"), "Token URL", "https://auth.test/token", (a) => a.oauth2.tokenUrl],
    ["a basic password", withType("basic"), "Password", "pa55-word", (auth) => auth.basic.password],
  ];
  const ACTIONS: Array<[string, (field: HTMLElement, unmount: () => void) => void]> = [
    ["a click elsewhere", () => fireEvent.click(screen.getByRole("button", { name: "Elsewhere" }))],
    ["leaving the field", (field) => fireEvent.blur(field)],
    ["a shortcut", (field) => fireEvent.keyDown(field, { key: "s", ctrlKey: true })],
    ["Escape", (field) => fireEvent.keyDown(field, { key: "Escape" })],
    ["a send or the window's close", () => act(() => flushPendingEdits())],
    ["the form going away", (_field, unmount) => unmount()],
  ];
  const CASES = FIELDS.flatMap((field) => ACTIONS.map((action) => [...field, ...action] as const));

  it.each(CASES)("%s is written once, whole, on %s", (_name, initial, label, text, read, _action, perform) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { writes, unmount } = renderCounting(initial);
    const field = screen.getByLabelText(label);
    typeFast(field, text);
    // Every key drew the field alone: the record, and what the form derives from it, wait.
    expect(writes).toEqual([]);
    expect(field).toHaveValue(text);
    perform(field, unmount);
    expect(writes.map(read)).toEqual([text]);
  });

  it("decodes the token once the typing pauses, not on every key", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { writes } = renderCounting(withType("bearer"));
    typeFast(screen.getByLabelText("Bearer token"), token);
    expect(screen.queryByRole("button", { name: "Inspect JWT" })).toBeNull();
    act(() => {
      vi.advanceTimersByTime(TYPING_PAUSE_MS);
    });
    expect(writes.map((auth) => auth.bearer.token)).toEqual([token]);
    expect(screen.getByRole("button", { name: "Inspect JWT" })).toBeInTheDocument();
  });
});
