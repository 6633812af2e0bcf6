// The default authentication record and its normalisation, which the workspace model and
// its file mapping rely on. The auth editors and flows build on these.
import { isObject } from "@/lib/guards";

export type InheritSource = "auto" | "workspace" | "schema" | "environment";

export type AuthType = "none" | "bearer" | "basic" | "api-key" | "oauth2" | "inherit";

export interface OAuthToken {
  accessToken: string;
  refreshToken?: string;
  tokenType: "Bearer";
  obtainedAt: number;
  expiresAt?: number;
  scope?: string;
  /**
   * The client it was obtained for, with variables substituted (grant, token URL, client id and
   * scopes); absent on a token kept before tokens named their client.
   */
  client?: string;
}

/** Where a stored client secret goes: the token URL and client id, with variables substituted. */
export interface SecretDestination {
  tokenUrl: string;
  clientId: string;
}

export interface AuthRecord {
  type: AuthType;
  bearer: { token: string; prefix: string };
  basic: { username: string; password: string };
  apiKey: { name: string; value: string; placement: "header" | "query" | "cookie" };
  oauth2: {
    grantType: "client_credentials" | "authorization_code";
    authorizationUrl: string;
    tokenUrl: string;
    clientId: string;
    clientSecret: string;
    scopes: string;
    redirectUri: string;
    clientAuthentication: "body" | "basic";
    autoRefresh: boolean;
    token: OAuthToken | null;
  };
  inherit: { source: InheritSource; profileId?: string };
  secretRefs?: Partial<Record<"bearer" | "password" | "api-key" | "client-secret", string>>;
  credentialStorage?: { bearer?: "plain" | "secret" };
  /**
   * Where the stored client secret was saved to go, kept on this machine beside the secret; null
   * for one stored before secrets were bound. Only records a shared file can change carry it.
   */
  secretBinding?: SecretDestination | null;
}

export const OAUTH_LOOPBACK_REDIRECT_URI = "http://127.0.0.1:8976/oauth/callback";

export function createDefaultAuth(): AuthRecord {
  return {
    type: "none",
    bearer: { token: "", prefix: "Bearer" },
    basic: { username: "", password: "" },
    apiKey: { name: "", value: "", placement: "header" },
    oauth2: {
      grantType: "client_credentials",
      authorizationUrl: "",
      tokenUrl: "",
      clientId: "",
      clientSecret: "",
      scopes: "",
      redirectUri: OAUTH_LOOPBACK_REDIRECT_URI,
      clientAuthentication: "body",
      autoRefresh: true,
      token: null,
    },
    inherit: { source: "auto" },
  };
}

/** The default record overlaid by the value, each group merged field by field. */
export function normalizeAuth(value: unknown): AuthRecord {
  const base = createDefaultAuth() as unknown as Record<string, unknown>;
  if (!isObject(value)) return base as unknown as AuthRecord;
  const result: Record<string, unknown> = { ...base, ...value };
  for (const group of ["bearer", "basic", "apiKey", "oauth2", "inherit"]) {
    const own = value[group];
    result[group] = { ...(base[group] as object), ...(isObject(own) ? own : {}) };
  }
  return result as unknown as AuthRecord;
}

export const AUTH_TYPE_OPTIONS: ReadonlyArray<{ value: AuthType; label: string }> = [
  { value: "none", label: "None" },
  { value: "bearer", label: "Bearer Token" },
  { value: "basic", label: "Basic Auth" },
  { value: "api-key", label: "API Key" },
  { value: "oauth2", label: "OAuth 2.0" },
  { value: "inherit", label: "Inherit" },
];
