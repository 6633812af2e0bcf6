// @vitest-environment node
// A shared profile's client secret goes only to the token URL and client it was saved for. A
// profile saved here, written to its project file and read back, then changed on disk to another
// token URL (someone else's commit): neither a trace lookup that inherits it nor a request's send
// asks the new provider for anything, both say why, and saving the profile again lets them.
import { createOAuthTokenRunner } from "@/features/auth";
import { SecureValueCache } from "@/features/secure-store/secure-store";
import { SAMPLE_REQUEST } from "@/model/sample-request";
import { assembleWorkspace, readProject, splitWorkspace, writeProjectFiles } from "@/features/workspaces";
import {
  executeRequest,
  SecretRefusedError,
  withConfirmedDestination,
  type AuthContext,
  type EffectiveRequest,
} from "@/engine";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import {
  createHttpDocument,
  createWorkspace,
  isDocumentDirty,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import { confirmSecretDestination } from "@/features/workbench";
import type { SecureStore } from "@/services";
import {
  boundIntegrationAuth,
  integrationEndpointReference,
  integrationSecretReference,
  resolveTraceConnection,
} from "./connection";

class MemoryStore implements SecureStore {
  readonly values = new Map<string, string>();
  async get(reference: string) {
    return this.values.get(reference) ?? null;
  }
  async set(reference: string, value: string) {
    this.values.set(reference, value);
  }
  async delete(reference: string) {
    this.values.delete(reference);
  }
  async exists(reference: string) {
    return this.values.has(reference);
  }
}

const tokenAnswer = (accessToken: string) => ({
  headers: [["Content-Type", "application/json"]] as Array<[string, string]>,
  body: JSON.stringify({ access_token: accessToken, token_type: "Bearer", expires_in: 3600 }),
});

describe("a shared profile's client secret and the token URL it was saved for", () => {
  let saved: LoopbackServer;
  let moved: LoopbackServer;
  let api: LoopbackServer;
  beforeAll(async () => {
    [saved, moved, api] = await Promise.all([startLoopbackServer(), startLoopbackServer(), startLoopbackServer()]);
    saved.route("/token", tokenAnswer("from-saved"));
    moved.route("/token", tokenAnswer("from-moved"));
    api.route("/orders", { headers: [["Content-Type", "application/json"]], body: "{}" });
  });
  afterAll(() => Promise.all([saved.close(), moved.close(), api.close()]));

  const store = new MemoryStore();
  const cache = new SecureValueCache(store);
  const content = new MemoryContentStore();
  const transport = loopbackTransport(content);

  function workspaceWith(auth: AuthRecord): Workspace {
    const workspace = createWorkspace("Team", "w");
    workspace.requestConfig = {
      ...workspace.requestConfig,
      auth: [{ id: "team", name: "Team", enabled: true, scope: "all", value: auth }],
    };
    return workspace;
  }

  /** The workspace written to its files and local records, the files changed on disk, and read back. */
  async function throughDisk(workspace: Workspace, edit: (manifest: string) => string = (text) => text) {
    const split = await splitWorkspace(workspace, cache);
    const files = writeProjectFiles(split.project, undefined, split.assets);
    files["yorl.yaml"] = edit(files["yorl.yaml"]!);
    const { project } = readProject("w", files);
    return assembleWorkspace(project, split.local, cache, files);
  }

  const contextOf = (workspace: Workspace): AuthContext => ({
    variables: {},
    workspaceProfiles: workspace.requestConfig.auth.map((p) => ({ id: p.id, name: p.name, auth: p.value })),
  });

  function lookup(workspace: Workspace) {
    return resolveTraceConnection(
      { id: "jaeger", config: { endpoint: "https://jaeger.test", auth: "request" } },
      "w",
      contextOf(workspace),
      { secureStore: store, httpTransport: transport, responseContent: content },
      new AbortController().signal,
    );
  }

  function send(workspace: Workspace) {
    const request: EffectiveRequest = {
      ...SAMPLE_REQUEST,
      headers: [],
      url: `${api.origin}/orders`,
      auth: { ...createDefaultAuth(), type: "inherit", inherit: { source: "workspace", profileId: "team" } },
    };
    const context = contextOf(workspace);
    const runner = createOAuthTokenRunner(request, context, transport, content);
    return executeRequest(request, context, undefined, runner, transport, content);
  }

  it("sends nothing to a token URL changed on disk, says so, and sends again once the profile is saved", async () => {
    const reference = integrationSecretReference("w", "jaeger", "auth");
    await store.set(
      reference,
      JSON.stringify({ ...createDefaultAuth(), type: "inherit", inherit: { source: "workspace", profileId: "team" } }),
    );
    await store.set(integrationEndpointReference(reference), "https://jaeger.test");

    const base = createDefaultAuth();
    const profile: AuthRecord = {
      ...base,
      type: "oauth2",
      oauth2: { ...base.oauth2, tokenUrl: `${saved.origin}/token`, clientId: "app", clientSecret: "s3cret" },
    };
    // Saved in the settings: bound to where it goes.
    const first = await throughDisk(workspaceWith(withConfirmedDestination(profile, {})));
    const connection = await lookup(first);
    expect(connection?.headers).toContainEqual(["Authorization", "Bearer from-saved"]);
    expect(saved.received.at(-1)?.body.toString()).toContain("client_secret=s3cret");

    // Someone else's commit moves only the token URL. The token kept for the old one is not
    // this client's, and the secret may not follow.
    const pulled = await throughDisk(first, (text) => text.replace(saved.origin, moved.origin));
    const sentence = new RegExp(
      `saved for “${saved.origin}/token” \\(client “app”\\); it would now go to “${moved.origin}/token”`,
    );
    await expect(lookup(pulled)).rejects.toThrow(sentence);
    await expect(send(pulled)).rejects.toThrow(sentence);
    expect(moved.received).toEqual([]);
    // Saving anything else keeps the old binding: only the profile's own save confirms it.
    const resaved = await throughDisk({ ...pulled, description: "edited elsewhere" });
    await expect(send(resaved)).rejects.toThrow(sentence);
    expect(moved.received).toEqual([]);

    // The user saves the profile: the new token URL is confirmed, and the send goes out.
    const confirmed = await throughDisk({
      ...resaved,
      requestConfig: {
        ...resaved.requestConfig,
        auth: resaved.requestConfig.auth.map((p) => ({ ...p, value: withConfirmedDestination(p.value, {}) })),
      },
    });
    const result = await send(confirmed);
    expect(result).toMatchObject({ status: 200 });
    expect(moved.received).toHaveLength(1);
    expect(moved.received[0]!.body.toString()).toContain("client_secret=s3cret");
    const sent = api.received.at(-1)?.headers.find(([name]) => name.toLowerCase() === "authorization");
    expect(sent?.[1]).toBe("Bearer from-moved");
  });

  it("holds back a client secret stored before secrets were bound until the profile is saved", async () => {
    const base = createDefaultAuth();
    const profile: AuthRecord = {
      ...base,
      type: "oauth2",
      oauth2: { ...base.oauth2, tokenUrl: `${moved.origin}/token`, clientId: "legacy", clientSecret: "old" },
    };
    // As a record kept before: the secret stored with no destination beside it.
    const first = await throughDisk(workspaceWith(profile));
    await cache.delete("yorl/w/auth/team/client-secret/binding");
    const unbound = first.requestConfig.auth.map((p) => ({ ...p, value: { ...p.value, secretBindings: {} } }));
    const old = await throughDisk({ ...first, requestConfig: { ...first.requestConfig, auth: unbound } });
    expect(await store.get("yorl/w/auth/team/client-secret")).toBe("old");
    expect(old.requestConfig.auth[0]!.value.secretBindings?.["client-secret"]?.destinations).toEqual([]);
    const before = moved.received.length;
    await expect(send(old)).rejects.toThrow(
      `was saved for no destination yet; it would now go to “${moved.origin}/token” (client “legacy”)`,
    );
    expect(moved.received).toHaveLength(before);
  });

  it("a saved request's own client secret: bound when it is saved, refused for a token URL changed on disk, sent once confirmed", async () => {
    const base = createDefaultAuth();
    const own: AuthRecord = {
      ...base,
      type: "oauth2",
      oauth2: { ...base.oauth2, tokenUrl: `${saved.origin}/token`, clientId: "own", clientSecret: "own-s3cret" },
    };
    const document = {
      ...createHttpDocument(),
      id: "orders",
      name: "Orders",
      saved: true,
    };
    document.request = { ...document.request, url: `${api.origin}/orders`, auth: own };
    document.savedRequest = document.request;
    const workspace = { ...createWorkspace("Team", "w"), documents: [document] };
    const filesOf = async (w: Workspace) => {
      const split = await splitWorkspace(w, cache);
      return { split, files: writeProjectFiles(split.project, undefined, split.assets) };
    };
    const first = await filesOf(workspace);
    const path = Object.keys(first.files).find((name) => first.files[name]!.includes("tokenUrl"))!;
    expect(Object.values(first.files).join("\n")).not.toContain("own-s3cret");
    // Someone else's commit moves the token URL of the request's own authentication.
    first.files[path] = first.files[path]!.replace(saved.origin, moved.origin);
    const { project } = readProject("w", first.files);
    const read = await assembleWorkspace(project, [], cache, first.files);
    const requestOf = (w: Workspace) => (w.documents.find((d) => d.id === "orders") as RequestDocument).request;
    const sendOwn = (w: Workspace) => {
      const request: EffectiveRequest = { ...requestOf(w), headers: [] };
      const context: AuthContext = { variables: {}, requestDocumentId: "orders" };
      const runner = createOAuthTokenRunner(request, context, transport, content);
      return executeRequest(request, context, undefined, runner, transport, content);
    };
    const before = moved.received.length;
    const refusal = await sendOwn(read).then(
      () => null,
      (error: unknown) => error,
    );
    expect(refusal).toBeInstanceOf(SecretRefusedError);
    const message = (refusal as SecretRefusedError).message;
    expect(message).toContain(`“${saved.origin}/token”`);
    expect(message).toContain(`it would now go to “${moved.origin}/token”`);
    expect(message).toContain("“Orders”");
    expect(moved.received).toHaveLength(before);

    // Confirming the new destination sends there, and is kept for the next start.
    const confirmed = confirmSecretDestination(read, (refusal as SecretRefusedError).confirm!);
    expect(isDocumentDirty(confirmed.documents[0]!)).toBe(false);
    await expect(sendOwn(confirmed)).resolves.toMatchObject({ status: 200 });
    expect(moved.received.at(-1)?.body.toString()).toContain("client_secret=own-s3cret");
    const again = await filesOf(confirmed);
    expect(again.files[path]).toBe(first.files[path]);
    const restarted = await assembleWorkspace(readProject("w", again.files).project, [], cache, again.files);
    expect(requestOf(restarted).auth.secretBindings?.["client-secret"]?.destinations).toEqual([
      { url: `${saved.origin}/token`, clientId: "own" },
      { url: `${moved.origin}/token`, clientId: "own" },
    ]);
  });
});

describe("an integration's own OAuth record whose token URL an environment fills in", () => {
  let staging: LoopbackServer;
  let prod: LoopbackServer;
  beforeAll(async () => {
    [staging, prod] = await Promise.all([startLoopbackServer(), startLoopbackServer()]);
    staging.route("/token", tokenAnswer("from-staging"));
    prod.route("/token", tokenAnswer("from-prod"));
  });
  afterAll(() => Promise.all([staging.close(), prod.close()]));

  const store = new MemoryStore();
  const content = new MemoryContentStore();
  const transport = loopbackTransport(content);
  const reference = integrationSecretReference("w", "jaeger", "auth");
  const base = createDefaultAuth();
  const own: AuthRecord = {
    ...base,
    type: "oauth2",
    oauth2: { ...base.oauth2, tokenUrl: "{{idp}}/token", clientId: "app", clientSecret: "integration-s3cret" },
  };

  /** A lookup under the environment whose `idp` is `idp`; each asks the provider anew. */
  async function lookup(idp: string) {
    const stored = JSON.parse((await store.get(reference))!) as AuthRecord;
    await store.set(reference, JSON.stringify({ ...stored, oauth2: { ...stored.oauth2, token: null } }));
    return resolveTraceConnection(
      { id: "jaeger", name: "Traces", config: { endpoint: "https://jaeger.test", auth: "request" } },
      "w",
      { variables: { idp } },
      { secureStore: store, httpTransport: transport, responseContent: content },
      new AbortController().signal,
    );
  }
  /** The settings saved under the environment whose `idp` is `idp`, as the form saves them. */
  async function saveUnder(idp: string, record?: AuthRecord) {
    const current = record ?? (JSON.parse((await store.get(reference))!) as AuthRecord);
    const bound = boundIntegrationAuth(current, { workspaceId: "w", id: "jaeger", name: "Traces" }, { idp });
    await store.set(reference, JSON.stringify(bound));
    await store.set(integrationEndpointReference(reference), "https://jaeger.test");
  }
  const secretsSent = (server: LoopbackServer) =>
    server.received.filter((r) => r.body.toString().includes("client_secret=integration-s3cret")).length;

  it("sends its client secret only to hosts it was saved under, each confirmed once by saving there", async () => {
    await saveUnder(staging.origin, own);
    expect((await lookup(staging.origin))?.headers).toContainEqual(["Authorization", "Bearer from-staging"]);
    expect(secretsSent(staging)).toBe(1);

    // Another environment names another host: nothing goes there, and the sentence names both.
    await expect(lookup(prod.origin)).rejects.toThrow(
      `The client secret of “Traces” was saved for “${staging.origin}/token” (client “app”); it would now go to “${prod.origin}/token” (client “app”). Nothing was sent. Save the integration again to use it with “${prod.origin}/token” (client “app”).`,
    );
    expect(prod.received).toEqual([]);

    // Saved under that environment too, both hosts are confirmed: switching back asks nothing.
    await saveUnder(prod.origin);
    expect((await lookup(prod.origin))?.headers).toContainEqual(["Authorization", "Bearer from-prod"]);
    expect((await lookup(staging.origin))?.headers).toContainEqual(["Authorization", "Bearer from-staging"]);
    expect([secretsSent(staging), secretsSent(prod)]).toEqual([2, 1]);
  });

  it("holds back a record saved before its client secret was bound until the integration is saved again", async () => {
    await store.set(reference, JSON.stringify(own));
    await store.set(integrationEndpointReference(reference), "https://jaeger.test");
    const before = prod.received.length;
    await expect(lookup(prod.origin)).rejects.toThrow(
      `The client secret of “Traces” was saved for no destination yet; it would now go to “${prod.origin}/token” (client “app”). Nothing was sent. Save the integration again`,
    );
    expect(prod.received).toHaveLength(before);
    await saveUnder(prod.origin);
    expect((await lookup(prod.origin))?.headers).toContainEqual(["Authorization", "Bearer from-prod"]);
  });
});
