// Which stored secrets a project file may name: those of the resource that saved them, and what
// an import wrote for it, never another resource's credential, token or client secret, nor its
// own in another slot.
import type { Project, Resource } from "@/model/schema";
import { fixtureProject } from "./__fixtures__/project";
import { foreignSecretMessage, validateProject } from "./validate";
import { assembleWorkspace } from "./assemble";
import { authConfigOf, variableConfigOf } from "./secrets";
import type { AuthRecord } from "@/model/auth-defaults";

const secret = (ref: string) => ({ kind: "secret" as const, ref });
const resource = (project: Project, id: string) =>
  project.resources.find((r) => r.id === id)! as Resource & Record<string, unknown>;

/** Point one place of the fixture's project at a reference. */
type Place = (project: Project, ref: string) => void;

const requestBearer: Place = (p, ref) => {
  resource(p, "req-login").auth = { type: "bearer", token: secret(ref), prefix: "Bearer" };
};
const profileSecret: Place = (p, ref) => {
  p.workspace.auth[0]!.config = {
    type: "oauth2",
    grantType: "client_credentials",
    tokenUrl: "https://id.test/token",
    clientId: "app",
    clientSecret: secret(ref),
    clientAuthentication: "body",
    autoRefresh: true,
  };
};
const schemaKey: Place = (p, ref) => {
  (resource(p, "sch-1").auth as { value: unknown }).value = secret(ref);
};
const integrationCredential: Place = (p, ref) => {
  (resource(p, "int-1") as unknown as { credentials: Record<string, unknown> }).credentials = { token: secret(ref) };
};
const workspaceVariable: Place = (p, ref) => {
  (p.workspace.variables[1] as { secretRef: string }).secretRef = ref;
};
const environmentVariable: Place = (p, ref) => {
  const env = resource(p, "env-dev") as unknown as { variables: Array<{ secretRef?: string }> };
  env.variables[1]!.secretRef = ref;
};

describe("secret references in project files", () => {
  it.each<[string, Place, string]>([
    ["a request's own saved credential", requestBearer, "yorl/ws-1/requests/req-login/saved/bearer"],
    ["a credential an import wrote, from a request", requestBearer, "yorl/ws-1/imports/postman/secret-1"],
    ["a profile's own client secret (as an import writes it)", profileSecret, "yorl/ws-1/auth/p-1/client-secret"],
    ["an imported secret, from a profile", profileSecret, "yorl/ws-1/imports/postman/secret-2"],
    ["a schema connection's own key", schemaKey, "yorl/ws-1/schemas/sch-1/api-key"],
    ["an integration's own credential", integrationCredential, "yorl/ws-1/integrations/int-1/token"],
    ["a workspace variable's own secret", workspaceVariable, "yorl/ws-1/variables/v-key"],
    ["a variable that moved from an environment", workspaceVariable, "yorl/ws-1/environments/env-dev/e-9"],
    ["an environment variable's own secret", environmentVariable, "yorl/ws-1/environments/env-dev/e-2"],
    ["an imported variable's secret", environmentVariable, "yorl/ws-1/imports/postman/var-1"],
  ])("accepts %s", (_, place, ref) => {
    const project = fixtureProject();
    place(project, ref);
    expect(() => validateProject(project)).not.toThrow();
  });

  it.each<[string, Place, string]>([
    [
      "an integration naming another integration's credential",
      integrationCredential,
      "yorl/ws-1/integrations/int-2/token",
    ],
  ])("refuses %s", (_, place, ref) => {
    const project = fixtureProject();
    place(project, ref);
    expect(() => validateProject(project)).toThrow(foreignSecretMessage(ref));
  });

  describe("in an authentication slot, refused for that resource alone as it is read", () => {
    /** The project with `ref` in one place, assembled over a store that holds every secret it names. */
    async function opened(place: Place, ref: string, grants: Record<string, unknown> = {}) {
      const project = fixtureProject();
      place(project, ref);
      const store = new Map<string, string>([
        [ref, "planted-s3cret"],
        ["yorl/ws-1/requests/req-login/saved/password", "own-password"],
        ["yorl/ws-1/schemas/sch-1/api-key", "own-key"],
        ...Object.entries(grants).map(([key, value]): [string, string] => [`${key}/binding`, JSON.stringify(value)]),
      ]);
      const cache = {
        get: async (key: string) => store.get(key) ?? null,
        set: async (key: string, value: string) => void store.set(key, value),
        delete: async (key: string) => void store.delete(key),
        exists: async (key: string) => store.has(key),
      };
      const files = { [`assets/${"a".repeat(64)}.bin`]: "AQID" };
      const workspace = await assembleWorkspace(validateProject(project), [], cache, files);
      const auths = [
        ...workspace.requestConfig.auth.map((p) => p.value),
        ...workspace.documents.flatMap((d) =>
          d.kind === "schema" ? [d.auth] : "request" in d ? [d.request.auth] : [],
        ),
      ];
      return { workspace, auths };
    }
    const values = (auth: AuthRecord) => [
      auth.bearer.token,
      auth.basic.password,
      auth.apiKey.value,
      auth.oauth2.clientSecret,
    ];

    it.each<[string, Place, string, Record<string, unknown>?]>([
      ["a request naming an integration's credential", requestBearer, "yorl/ws-1/integrations/int-1/token"],
      [
        "a request naming a profile's stored access token",
        requestBearer,
        "yorl/ws-1/auth-runtime/p-1/oauth2/access-token",
      ],
      ["a request naming another request's credential", requestBearer, "yorl/ws-1/requests/req-upload/saved/bearer"],
      ["a request naming a profile's client secret", requestBearer, "yorl/ws-1/auth/p-1/client-secret"],
      [
        "a request naming a local draft's token",
        requestBearer,
        "yorl/ws-1/drafts/req-login/request/auth/oauth2/accessToken",
      ],
      ["a profile naming another profile's client secret", profileSecret, "yorl/ws-1/auth/p-2/client-secret"],
      ["a profile naming a request's credential", profileSecret, "yorl/ws-1/requests/req-login/saved/password"],
      ["a schema naming another schema's key", schemaKey, "yorl/ws-1/schemas/sch-2/api-key"],
      ["a prefix that only looks like the request's", requestBearer, "yorl/ws-1/requests/req-login-2/saved/bearer"],
      ["a request's own reference in another slot", requestBearer, "yorl/ws-1/requests/req-login/saved/password"],
      [
        "a request naming what an import wrote for a profile",
        requestBearer,
        "yorl/ws-1/imports/postman/secret-1",
        {
          "yorl/ws-1/imports/postman/secret-1": {
            owner: "ws-1/auth/p-1",
            slot: "client-secret",
            destinations: [{ url: "https://id.test/token", clientId: "app" }],
          },
        },
      ],
      [
        "a profile's client secret an import wrote, moved into its bearer slot",
        (p, ref) => {
          p.workspace.auth[0]!.config = { type: "bearer", token: secret(ref), prefix: "Bearer" };
        },
        "yorl/ws-1/imports/postman/secret-2",
        { "yorl/ws-1/imports/postman/secret-2": { owner: "ws-1/auth/p-1", slot: "client-secret", destinations: [] } },
      ],
    ])("%s", async (_, place, ref, grants) => {
      const { workspace, auths } = await opened(place, ref, grants);
      // The project opens with every document; no record holds the planted secret.
      expect(workspace.documents.map((d) => d.id)).toEqual(
        expect.arrayContaining(["req-login", "req-upload", "gql-1", "sch-1", "sch-2"]),
      );
      expect(auths.flatMap(values)).not.toContain("planted-s3cret");
      const refused = auths.filter((auth) => auth.setAsideSecrets !== undefined);
      expect(refused).toHaveLength(1);
      const [entry] = Object.values(refused[0]!.setAsideSecrets!);
      expect(entry!.reference).toBe(ref);
      expect(entry!.message).toMatch(/saved as .* of (another resource|“)/);
      expect(entry!.message).toContain("Nothing was sent");
      // The other resources keep their own secrets.
      expect(auths.flatMap(values).filter((value) => value.startsWith("own-")).length).toBeGreaterThan(0);
    });

    it.each<[string, Place, string, Record<string, unknown>?]>([
      ["a request's own saved credential", requestBearer, "yorl/ws-1/requests/req-login/saved/bearer"],
      [
        "what an import wrote for this request's bearer slot",
        requestBearer,
        "yorl/ws-1/imports/postman/secret-1",
        {
          "yorl/ws-1/imports/postman/secret-1": { owner: "ws-1/requests/req-login", slot: "bearer", destinations: [] },
        },
      ],
      ["a profile's own client secret", profileSecret, "yorl/ws-1/auth/p-1/client-secret"],
    ])("reads %s", async (_, place, ref, grants) => {
      const { auths } = await opened(place, ref, grants);
      expect(auths.flatMap(values)).toContain("planted-s3cret");
      expect(auths.some((auth) => auth.setAsideSecrets !== undefined)).toBe(false);
    });

    it("an imported secret bound to no resource, that no record of this machine places, is refused", async () => {
      const ref = "yorl/ws-1/imports/postman/secret-1";
      const { auths } = await opened(requestBearer, ref);
      expect(auths.flatMap(values)).not.toContain("planted-s3cret");
      const refused = auths.filter((auth) => auth.setAsideSecrets !== undefined);
      expect(refused.map((auth) => auth.setAsideSecrets?.bearer?.reference)).toEqual([ref]);
      expect(refused[0]!.setAsideSecrets!.bearer!.message).toMatch(/whose owner is unknown/);
    });

    it("a refused reference stays in the file until the user enters a value of their own", async () => {
      const ref = "yorl/ws-1/auth/p-1/client-secret";
      const { auths } = await opened(requestBearer, ref);
      const auth = auths.find((a) => a.setAsideSecrets?.bearer)!;
      const store = new Map<string, string>([[ref, "planted-s3cret"]]);
      const cache = {
        get: async (key: string) => store.get(key) ?? null,
        set: async (key: string, value: string) => void store.set(key, value),
        delete: async (key: string) => void store.delete(key),
        exists: async (key: string) => store.has(key),
      };
      const kept = await authConfigOf(auth, cache, "ws-1", "requests/req-login/saved");
      expect(kept).toMatchObject({ type: "bearer", token: { kind: "secret", ref } });
      expect(store.get(ref)).toBe("planted-s3cret");
      const entered = await authConfigOf(
        { ...auth, bearer: { ...auth.bearer, token: "mine" } },
        cache,
        "ws-1",
        "requests/req-login/saved",
      );
      expect(entered).toMatchObject({ token: { kind: "secret", ref: "yorl/ws-1/requests/req-login/saved/bearer" } });
      expect([store.get(ref), store.get("yorl/ws-1/requests/req-login/saved/bearer")]).toEqual([
        "planted-s3cret",
        "mine",
      ]);
    });
  });

  it("still refuses another workspace's secrets with its own sentence, and quotes at most 64 bytes", () => {
    const project = fixtureProject();
    requestBearer(project, "yorl/other/requests/req-login/saved/bearer");
    expect(() => validateProject(project)).toThrow("Secret references must belong to this workspace.");
    const long = `yorl/ws-1/integrations/${"x".repeat(200)}/token`;
    expect(foreignSecretMessage(long)).toContain(`${long.slice(0, 64)}…`);
    expect(foreignSecretMessage(long)).not.toContain(long);
  });
});

describe("secrets an import wrote or another resource saved, named outside authentication slots", () => {
  const schemaHeader: Place = (p, ref) => {
    (
      resource(p, "sch-1") as unknown as { introspectionHeaders: Array<{ value: unknown }> }
    ).introspectionHeaders[0]!.value = secret(ref);
  };
  const profileBinding = { owner: "ws-1/auth/p-1", slot: "client-secret", destinations: [] };
  const variableBinding = { owner: "ws-1/variables/v-key", slot: null, destinations: [] };

  /** What each sensitive variable and schema header holds once the project is opened. */
  async function opened(place: Place, ref: string, binding?: unknown) {
    const project = fixtureProject();
    place(project, ref);
    const store = new Map<string, string>([
      [ref, "planted-s3cret"],
      ["yorl/ws-1/variables/v-key", "own-variable"],
      ["yorl/ws-1/environments/env-dev/e-2", "own-env"],
      ["yorl/ws-1/schemas/sch-1/headers/ih-1", "own-header"],
      ...(binding === undefined ? [] : [[`${ref}/binding`, JSON.stringify(binding)] as [string, string]]),
    ]);
    const cache = {
      get: async (key: string) => store.get(key) ?? null,
      set: async (key: string, value: string) => void store.set(key, value),
      delete: async (key: string) => void store.delete(key),
      exists: async (key: string) => store.has(key),
    };
    const files = { [`assets/${"a".repeat(64)}.bin`]: "AQID" };
    const workspace = await assembleWorkspace(validateProject(project), [], cache, files);
    const rows = [
      ...workspace.variables,
      ...workspace.environments.flatMap((e) => e.variables),
      ...workspace.documents.flatMap((d) => (d.kind === "schema" ? d.introspectionHeaders : [])),
    ] as Array<{ value?: string; refusedSecret?: string }>;
    return { workspace, rows, store, cache };
  }

  it.each<[string, Place, string, unknown, RegExp]>([
    [
      "an environment variable naming a profile's client secret",
      environmentVariable,
      "yorl/ws-1/imports/postman/secret-2",
      profileBinding,
      /^The sensitive variable “.+” names in its file the client secret of another resource \(auth\/p-1\)\./,
    ],
    [
      "a workspace variable naming a request's bearer token",
      workspaceVariable,
      "yorl/ws-1/imports/postman/secret-1",
      { owner: "ws-1/requests/req-login", slot: "bearer", destinations: [] },
      /the bearer token of another resource \(requests\/req-login\)/,
    ],
    [
      "a schema connection header naming a profile's client secret",
      schemaHeader,
      "yorl/ws-1/imports/postman/secret-2",
      profileBinding,
      /^The header “Cookie” of “GQL schema” names in its file the client secret of another resource \(auth\/p-1\)/,
    ],
    [
      "a variable naming a credential an import wrote before bindings were kept",
      environmentVariable,
      "yorl/ws-1/imports/postman/secret-3",
      undefined,
      /whose owner is unknown/,
    ],
    [
      "a header naming a credential an import wrote before bindings were kept",
      schemaHeader,
      "yorl/ws-1/imports/postman/secret-3",
      undefined,
      /whose owner is unknown/,
    ],
    [
      "a workspace variable naming an integration's credential",
      workspaceVariable,
      "yorl/ws-1/integrations/int-1/token",
      undefined,
      /^The sensitive variable “.+” names in its file a secret of another resource \(integrations\/int-1\)\./,
    ],
    [
      "an environment variable naming a profile's client secret",
      environmentVariable,
      "yorl/ws-1/auth/p-1/client-secret",
      undefined,
      /a secret of another resource \(auth\/p-1\)/,
    ],
    [
      "an environment variable naming a profile's refresh token",
      environmentVariable,
      "yorl/ws-1/auth-runtime/p-1/oauth2/refresh-token",
      undefined,
      /a secret of another resource \(auth-runtime\/p-1\)/,
    ],
    [
      "a schema connection header naming a request's bearer token",
      schemaHeader,
      "yorl/ws-1/requests/req-login/saved/bearer",
      undefined,
      /^The header “Cookie” of “GQL schema” names in its file a secret of another resource \(requests\/req-login\)/,
    ],
    [
      "a schema connection header naming another schema's header",
      schemaHeader,
      "yorl/ws-1/schemas/sch-2/headers/ih-1",
      undefined,
      /a secret of another resource \(schemas\/sch-2\)/,
    ],
    [
      "a schema connection header naming a variable's secret",
      schemaHeader,
      "yorl/ws-1/variables/v-key",
      undefined,
      /a secret of another resource \(variables\/v-key\)/,
    ],
  ])("refuses %s, and opens the rest", async (_, place, ref, binding, sentence) => {
    const { workspace, rows } = await opened(place, ref, binding);
    expect(workspace.documents.map((d) => d.id)).toEqual(expect.arrayContaining(["sch-1", "sch-2", "req-login"]));
    expect(rows.map((r) => r.value)).not.toContain("planted-s3cret");
    const refused = rows.filter((r) => r.refusedSecret !== undefined);
    expect(refused).toHaveLength(1);
    expect(refused[0]!.value).toBe("");
    expect(refused[0]!.refusedSecret).toMatch(sentence);
    expect(refused[0]!.refusedSecret).toContain("nothing is sent with it");
  });

  it.each<[string, Place, string, unknown]>([
    [
      "a variable an import wrote before bindings were kept",
      workspaceVariable,
      "yorl/ws-1/imports/postman/variable-9f",
      undefined,
    ],
    [
      "a header value an import moved into a variable",
      workspaceVariable,
      "yorl/ws-1/imports/postman/secret-4",
      variableBinding,
    ],
    ["an imported variable's secret in a header", schemaHeader, "yorl/ws-1/imports/postman/secret-4", variableBinding],
    ["a variable that moved from an environment", workspaceVariable, "yorl/ws-1/environments/env-dev/e-9", undefined],
    ["a header's own secret", schemaHeader, "yorl/ws-1/schemas/sch-1/headers/ih-9", undefined],
  ])("reads %s", async (_, place, ref, binding) => {
    const { rows } = await opened(place, ref, binding);
    expect(rows.map((r) => r.value)).toContain("planted-s3cret");
    expect(rows.some((r) => r.refusedSecret !== undefined)).toBe(false);
  });

  it("keeps a refused variable's reference in its file, and stores a value entered there as its own", async () => {
    const ref = "yorl/ws-1/imports/postman/secret-2";
    const { workspace, store, cache } = await opened(environmentVariable, ref, profileBinding);
    const variable = workspace.environments.find((e) => e.id === "env-dev")!.variables[1]!;
    expect(variable.loaded).toBe(true);
    const kept = await variableConfigOf(variable, cache, "ws-1", "environments/env-dev");
    expect(kept).toMatchObject({ secretRef: ref });
    const entered = await variableConfigOf({ ...variable, value: "mine" }, cache, "ws-1", "environments/env-dev");
    expect(entered).toMatchObject({ secretRef: `yorl/ws-1/environments/env-dev/${variable.id}` });
    expect(store.get(ref)).toBe("planted-s3cret");
    expect(store.get(`yorl/ws-1/environments/env-dev/${variable.id}`)).toBe("mine");
  });

  it("refuses in an authentication slot what an import wrote for a variable", async () => {
    const project = fixtureProject();
    const ref = "yorl/ws-1/imports/postman/secret-4";
    requestBearer(project, ref);
    const store = new Map([
      [ref, "planted-s3cret"],
      [`${ref}/binding`, JSON.stringify(variableBinding)],
    ]);
    const cache = {
      get: async (key: string) => store.get(key) ?? null,
      set: async (key: string, value: string) => void store.set(key, value),
      delete: async (key: string) => void store.delete(key),
      exists: async (key: string) => store.has(key),
    };
    const workspace = await assembleWorkspace(validateProject(project), [], cache, {
      [`assets/${"a".repeat(64)}.bin`]: "AQID",
    });
    const request = workspace.documents.find((d) => d.id === "req-login")!;
    const auth = (request as unknown as { request: { auth: AuthRecord } }).request.auth;
    expect(auth.bearer.token).toBe("");
    expect(auth.setAsideSecrets?.bearer?.message).toMatch(/saved as a secret of another resource/);
  });
});
