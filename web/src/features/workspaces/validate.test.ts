// Which stored secrets a project file may name: those of the resource that saved them, and what
// an import wrote, never another resource's credential, token or client secret.
import type { Project, Resource } from "@/model/schema";
import { fixtureProject } from "./__fixtures__/project";
import { foreignSecretMessage, validateProject } from "./validate";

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
    [
      "an integration naming another integration's credential",
      integrationCredential,
      "yorl/ws-1/integrations/int-2/token",
    ],
    ["a variable naming an integration's credential", workspaceVariable, "yorl/ws-1/integrations/int-1/token"],
    ["a variable naming a profile's token", environmentVariable, "yorl/ws-1/auth-runtime/p-1/oauth2/refresh-token"],
    ["a prefix that only looks like the request's", requestBearer, "yorl/ws-1/requests/req-login-2/saved/bearer"],
  ])("refuses %s", (_, place, ref) => {
    const project = fixtureProject();
    place(project, ref);
    expect(() => validateProject(project)).toThrow(foreignSecretMessage(ref));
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
