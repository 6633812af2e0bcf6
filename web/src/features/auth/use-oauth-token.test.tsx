import { act, renderHook, waitFor } from "@testing-library/react";
import { useState } from "react";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import type { AuthContext } from "@/engine/auth/auth-binding";
import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import type { OAuthCallbackService } from "./oauth";
import { expiryText } from "./jwt";
import { SIGN_IN_TAKEN_OVER } from "./callback-ports";
import { useOAuthTokenWith, type TokenServices } from "./use-oauth-token";

/** A native sign-in that waits until the test answers it, the way the browser round does. */
class HeldSignIn implements OAuthCallbackService {
  calls: Array<Record<string, unknown>> = [];
  cancelled: string[] = [];
  private pending: Array<{ resolve: (code: string) => void; reject: (error: Error) => void }> = [];
  authorize(call: Record<string, unknown>) {
    this.calls.push(call);
    return new Promise<unknown>((resolve, reject) => this.pending.push({ resolve, reject }));
  }
  async cancel(sessionId: string) {
    this.cancelled.push(sessionId);
    // The native side ends the wait with its sentence.
    this.pending.shift()?.reject(new Error("Authorization canceled."));
  }
  answer(code: string) {
    this.pending.shift()?.resolve(code);
  }
}

describe("the editor's token runtime", () => {
  let provider: LoopbackServer;
  let store: MemoryContentStore;
  let signIn: HeldSignIn;
  let services: TokenServices;
  let lifetime: number;

  beforeEach(async () => {
    provider = await startLoopbackServer();
    store = new MemoryContentStore();
    signIn = new HeldSignIn();
    services = { httpTransport: loopbackTransport(store), responseContent: store, oauthCallback: signIn };
    lifetime = 3600;
    let issued = 0;
    provider.route("/token", () => ({
      headers: [["Content-Type", "application/json"]],
      body: JSON.stringify({ access_token: `tok-${++issued}`, token_type: "Bearer", expires_in: lifetime }),
      delayMs: 30,
    }));
  });
  afterEach(async () => {
    await provider.close();
  });

  const oauth = (changes: Partial<AuthRecord["oauth2"]> = {}): AuthRecord => {
    const auth = createDefaultAuth();
    return {
      ...auth,
      type: "oauth2",
      oauth2: {
        ...auth.oauth2,
        tokenUrl: `${provider.origin}/token`,
        authorizationUrl: `${provider.origin}/authorize`,
        clientId: "app",
        clientSecret: "s",
        ...changes,
      },
    };
  };

  // An editor holding its draft and context as state, as the owners of the hook do.
  function mount(auth: AuthRecord, context: AuthContext = {}) {
    const sourceChanges: Array<[string, AuthRecord]> = [];
    const hook = renderHook(() => {
      const [draft, setDraft] = useState({ auth });
      const [authContext, setAuthContext] = useState(context);
      const runtime = useOAuthTokenWith(services, draft, setDraft, authContext, setAuthContext, (id, record) =>
        sourceChanges.push([id, record]),
      );
      return { runtime, draft, setDraft, authContext, setAuthContext };
    });
    return { hook, sourceChanges };
  }

  it("two clicks start one token request, and the token goes into the request", async () => {
    const { hook } = mount(oauth({ autoRefresh: false }));
    let first: Promise<OAuthToken | null> | undefined;
    let second: Promise<OAuthToken | null> | undefined;
    act(() => {
      first = hook.result.current.runtime.run("initial");
      second = hook.result.current.runtime.run("initial");
    });
    expect(hook.result.current.runtime.busy).toBe(true);
    expect(hook.result.current.runtime.authorizing).toBe(false);
    await act(async () => {
      await first;
    });
    expect(second).toBe(first);
    expect(provider.received).toHaveLength(1);
    expect(hook.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-1");
    expect(hook.result.current.runtime.busy).toBe(false);
    expect(store.bodies.size).toBe(0);
  });

  it("a token that arrives between two ticks of the clock shows its whole lifetime, not a minute more", async () => {
    const { hook } = mount(oauth({ autoRefresh: false }));
    // Most of a second after the clock's last tick, so its time is well behind the token's.
    await act(() => new Promise((resolve) => setTimeout(resolve, 600)));
    await act(async () => {
      await hook.result.current.runtime.run("initial");
    });
    const token = hook.result.current.draft.auth.oauth2.token!;
    expect(hook.result.current.runtime.now).toBeGreaterThanOrEqual(token.obtainedAt);
    expect(expiryText(token.expiresAt, hook.result.current.runtime.now)).toBe("Expires in 60m");
  });

  it("a token for an inherited profile goes into the profile, not the request", async () => {
    const inherit: AuthRecord = {
      ...createDefaultAuth(),
      type: "inherit",
      inherit: { source: "workspace", profileId: "p" },
    };
    const profile = { id: "p", name: "Shared", auth: oauth({ autoRefresh: false }) };
    const { hook, sourceChanges } = mount(inherit, { workspaceProfiles: [profile] });
    await act(async () => {
      await hook.result.current.runtime.run("initial");
    });
    expect(hook.result.current.draft.auth).toBe(inherit);
    expect(hook.result.current.authContext.workspaceProfiles?.[0]?.auth.oauth2.token?.accessToken).toBe("tok-1");
    expect(sourceChanges).toHaveLength(1);
    expect(sourceChanges[0]![0]).toBe("p");
    expect(sourceChanges[0]![1].oauth2.token?.accessToken).toBe("tok-1");
  });

  it("two editors holding copies of one profile renew from its newest refresh token, never a spent one", async () => {
    // A provider that rotates refresh tokens and refuses one that was already used.
    let issued = 1;
    const live = new Set(["rt-1"]);
    provider.route("/token", (received) => {
      const given = new URLSearchParams(received.body.toString()).get("refresh_token") ?? "";
      if (!live.delete(given)) {
        return { status: 400, headers: [["Content-Type", "application/json"]], body: '{"error":"invalid_grant"}' };
      }
      issued += 1;
      live.add(`rt-${issued}`);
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
    const inherit: AuthRecord = {
      ...createDefaultAuth(),
      type: "inherit",
      inherit: { source: "workspace", profileId: "team" },
    };
    const first: OAuthToken = { accessToken: "at-1", refreshToken: "rt-1", tokenType: "Bearer", obtainedAt: 1 };
    const copy = () => ({
      workspaceProfiles: [
        {
          id: "team",
          name: "Team",
          auth: oauth({ grantType: "authorization_code", autoRefresh: false, token: first }),
        },
      ],
    });
    // The integration settings and the request, each with the profile as it was when they opened.
    const dialog = mount(inherit, copy());
    const request = mount(inherit, copy());
    for (let i = 0; i < 2; i += 1) {
      await act(async () => {
        await dialog.hook.result.current.runtime.run("refresh");
      });
    }
    await act(async () => {
      await request.hook.result.current.runtime.run("refresh");
    });
    const sent = provider.received.map((r) => new URLSearchParams(r.body.toString()).get("refresh_token"));
    expect(sent).toEqual(["rt-1", "rt-2", "rt-3"]);
    expect(request.hook.result.current.runtime.error).toBe("");
    // Each renewal was handed to the profile, the last one holding the refresh token the next needs.
    expect(dialog.sourceChanges.map(([id, auth]) => [id, auth.oauth2.token?.refreshToken])).toEqual([
      ["team", "rt-2"],
      ["team", "rt-3"],
    ]);
    expect(request.sourceChanges.at(-1)![1].oauth2.token).toMatchObject({ accessToken: "at-4", refreshToken: "rt-4" });
  });

  it("the browser sign-in: waiting, then the code traded for a token", async () => {
    const { hook } = mount(oauth({ grantType: "authorization_code", clientSecret: "", autoRefresh: false }));
    let running: Promise<OAuthToken | null> | undefined;
    act(() => {
      running = hook.result.current.runtime.run("initial");
    });
    expect(hook.result.current.runtime.authorizing).toBe(true);
    await waitFor(() => expect(signIn.calls).toHaveLength(1));
    expect(signIn.calls[0]!.sessionId).toMatch(/^[0-9a-f-]{36}$/);
    await act(async () => {
      signIn.answer("code-1");
      await running;
    });
    expect(hook.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-1");
    expect(hook.result.current.runtime.authorizing).toBe(false);
  });

  it("cancel ends the native wait and says so; a late answer writes nothing", async () => {
    const { hook } = mount(oauth({ grantType: "authorization_code", clientSecret: "" }));
    let running: Promise<OAuthToken | null> | undefined;
    act(() => {
      running = hook.result.current.runtime.run("initial");
    });
    await waitFor(() => expect(signIn.calls).toHaveLength(1));
    act(() => hook.result.current.runtime.cancel());
    expect(await running).toBeNull();
    expect(signIn.cancelled).toEqual([signIn.calls[0]!.sessionId]);
    expect(hook.result.current.runtime.error).toBe("Token request canceled.");
    expect(hook.result.current.runtime.busy).toBe(false);
    expect(hook.result.current.draft.auth.oauth2.token).toBeNull();
    act(() => hook.result.current.runtime.clearError());
    expect(hook.result.current.runtime.error).toBe("");
  });

  it("editing the client while the browser waits cancels the sign-in silently", async () => {
    const { hook } = mount(oauth({ grantType: "authorization_code", clientSecret: "" }));
    let running: Promise<OAuthToken | null> | undefined;
    act(() => {
      running = hook.result.current.runtime.run("initial");
    });
    await waitFor(() => expect(signIn.calls).toHaveLength(1));
    act(() =>
      hook.result.current.setDraft((draft) => ({
        auth: { ...draft.auth, oauth2: { ...draft.auth.oauth2, clientId: "other" } },
      })),
    );
    expect(await running).toBeNull();
    expect(signIn.cancelled).toHaveLength(1);
    expect(hook.result.current.runtime.error).toBe("");
    expect(hook.result.current.runtime.busy).toBe(false);
  });

  describe("another environment, whose variables name another client", () => {
    const inEnvironment = (client: string): AuthContext => ({ variables: { client, secret: `${client}-secret` } });

    it("ends a browser sign-in for the first silently, and its late code is traded and written nowhere", async () => {
      const { hook } = mount(
        oauth({ grantType: "authorization_code", clientId: "{{client}}", clientSecret: "" }),
        inEnvironment("app-a"),
      );
      let running: Promise<OAuthToken | null> | undefined;
      act(() => {
        running = hook.result.current.runtime.run("initial");
      });
      await waitFor(() => expect(signIn.calls).toHaveLength(1));
      act(() => hook.result.current.setAuthContext(() => inEnvironment("app-b")));
      expect(await running).toBeNull();
      expect(signIn.cancelled).toEqual([signIn.calls[0]!.sessionId]);
      act(() => signIn.answer("late-code"));
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(provider.received).toEqual([]);
      expect(hook.result.current.draft.auth.oauth2.token).toBeNull();
      expect(hook.result.current.runtime.error).toBe("");
      expect(hook.result.current.runtime.busy).toBe(false);
    });

    it("drops a token that arrives for the first, and fetches the second its own", async () => {
      // Each client's secret is a variable of its environment: what is judged is the token each
      // client gets, not where a stored secret may go.
      const profile = {
        id: "p",
        name: "Shared",
        auth: oauth({ clientId: "{{client}}", autoRefresh: false, clientSecret: "{{secret}}" }),
      };
      const inherit: AuthRecord = {
        ...createDefaultAuth(),
        type: "inherit",
        inherit: { source: "workspace", profileId: "p" },
      };
      const { hook, sourceChanges } = mount(inherit, { ...inEnvironment("app-a"), workspaceProfiles: [profile] });
      let running: Promise<OAuthToken | null> | undefined;
      act(() => {
        running = hook.result.current.runtime.run("initial");
      });
      act(() => hook.result.current.setAuthContext((context) => ({ ...context, ...inEnvironment("app-b") })));
      expect(await running).toBeNull();
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(sourceChanges).toEqual([]);
      expect(hook.result.current.authContext.workspaceProfiles?.[0]?.auth.oauth2.token).toBeNull();

      await act(async () => {
        await hook.result.current.runtime.run("initial");
      });
      const sentFor = provider.received.map((r) => new URLSearchParams(r.body.toString()).get("client_id"));
      expect(sentFor.at(-1)).toBe("app-b");
      expect(sourceChanges.map(([, record]) => record.oauth2.token?.client)).toEqual([
        JSON.stringify(["client_credentials", `${provider.origin}/token`, "app-b", ""]),
      ]);
    });
  });

  it("a caller that stops waiting ends the run only when nobody else waits for it", async () => {
    const { hook } = mount(oauth({ autoRefresh: false }));
    const first = new AbortController();
    const second = new AbortController();
    let waits: Array<Promise<OAuthToken | null>> = [];
    act(() => {
      waits = [
        hook.result.current.runtime.run("initial", first.signal),
        hook.result.current.runtime.run("initial", second.signal),
      ];
    });
    act(() => first.abort());
    await expect(waits[0]).rejects.toThrow("Token request canceled.");
    expect(hook.result.current.runtime.busy).toBe(true);
    let token: OAuthToken | null = null;
    await act(async () => {
      token = await waits[1]!;
    });
    expect(token).toMatchObject({ accessToken: "tok-1" });
    expect(hook.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-1");

    // Alone, the caller's cancel is the run's.
    const only = new AbortController();
    let alone: Promise<OAuthToken | null> | undefined;
    act(() => {
      alone = hook.result.current.runtime.run("refresh", only.signal);
    });
    act(() => only.abort());
    await expect(alone).rejects.toThrow("Token request canceled.");
    expect(hook.result.current.runtime.busy).toBe(false);
    expect(hook.result.current.runtime.error).toBe("Token request canceled.");
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(hook.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-1");
  });

  it("a sign-in on a callback port another one waits on takes it over, and the one it ended says why", async () => {
    // The native side listens on one port for one sign-in; a second on it cannot listen.
    const waiting = new Map<
      string,
      { sessionId: string; resolve: (code: string) => void; reject: (e: Error) => void }
    >();
    const refused: string[] = [];
    services.oauthCallback = {
      authorize: (call) =>
        new Promise((resolve, reject) => {
          const port = new URL(String(call.redirectUri)).port;
          if (waiting.has(port)) {
            refused.push(String(call.sessionId));
            reject(
              new Error(
                "Callback port is unavailable. Choose another port and register that callback with the provider.",
              ),
            );
            return;
          }
          waiting.set(port, { sessionId: String(call.sessionId), resolve, reject });
        }),
      cancel: async (sessionId) => {
        for (const [port, entry] of waiting) {
          if (entry.sessionId !== sessionId) continue;
          waiting.delete(port);
          entry.reject(new Error("Authorization canceled."));
        }
      },
    };
    const browser = oauth({ grantType: "authorization_code", clientSecret: "", autoRefresh: false });
    const first = mount(browser).hook;
    const second = mount({ ...browser, oauth2: { ...browser.oauth2, clientId: "another-app" } }).hook;
    act(() => {
      void first.result.current.runtime.run("initial");
    });
    await waitFor(() => expect(waiting.size).toBe(1));
    let running: Promise<OAuthToken | null> | undefined;
    act(() => {
      running = second.result.current.runtime.run("initial");
    });
    await waitFor(() => expect(first.result.current.runtime.error).toBe(SIGN_IN_TAKEN_OVER));
    expect(first.result.current.runtime.busy).toBe(false);
    await waitFor(() => expect(second.result.current.runtime.authorizing).toBe(true));
    await waitFor(() => expect(waiting.size).toBe(1));
    await act(async () => {
      waiting.get("8976")!.resolve("code-2");
      await running;
    });
    expect(refused).toEqual([]);
    expect(second.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-1");
    expect(second.result.current.runtime.error).toBe("");
    expect(first.result.current.draft.auth.oauth2.token).toBeNull();
  });

  it("a failed renewal is shown and stops automatic renewal until it is cleared", async () => {
    lifetime = 1;
    const { hook } = mount(oauth());
    await act(async () => {
      await hook.result.current.runtime.run("initial");
    });
    provider.route("/token", {
      status: 400,
      headers: [["Content-Type", "application/json"]],
      body: '{"error":"invalid_grant"}',
    });
    await waitFor(() => expect(hook.result.current.runtime.error).toContain("(HTTP 400: invalid_grant)"), {
      timeout: 5_000,
    });
    const tried = provider.received.length;
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    expect(provider.received).toHaveLength(tried);
    act(() => hook.result.current.runtime.clearError());
    await waitFor(() => expect(provider.received.length).toBeGreaterThan(tried), { timeout: 5_000 });
    hook.unmount();
  });

  it("renews a token before it expires, by itself", async () => {
    lifetime = 1;
    const { hook } = mount(oauth());
    await act(async () => {
      await hook.result.current.runtime.run("initial");
    });
    expect(hook.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-1");
    // A one-second token is renewed after the one-second floor.
    await waitFor(() => expect(hook.result.current.draft.auth.oauth2.token?.accessToken).toBe("tok-2"), {
      timeout: 5_000,
    });
    hook.unmount();
  });

  it("closing the editor ends a sign-in in flight", async () => {
    const { hook } = mount(oauth({ grantType: "authorization_code", clientSecret: "" }));
    act(() => {
      void hook.result.current.runtime.run("initial");
    });
    await waitFor(() => expect(signIn.calls).toHaveLength(1));
    hook.unmount();
    expect(signIn.cancelled).toHaveLength(1);
  });
});
