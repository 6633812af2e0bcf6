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

/** Whether a token holds a refresh token, for callers that must not read it. */
export const holdsRefreshToken = (token: OAuthToken | null | undefined) => (token?.refreshToken ?? "") !== "";

/**
 * Where a stored secret goes, with variables substituted: for an OAuth 2 client secret the token
 * URL and client id, for a credential sent with a request or connection the origin it goes to.
 */
export interface SecretDestination {
  url: string;
  clientId?: string;
}

/** The places of an authentication record that hold a stored secret. */
export type AuthSecretSlot = "bearer" | "password" | "api-key" | "client-secret";

/**
 * What a stored secret was saved for, kept on this machine beside it: the resource that owns it
 * (workspace id, then its folder and id, as in "w1/requests/r1"; null when nothing says), its
 * slot, and every destination the user confirmed for it.
 */
export interface SecretGrant {
  owner: string | null;
  /** Null for a secret no credential slot holds (a header's, a variable's). */
  slot: AuthSecretSlot | null;
  destinations: SecretDestination[];
}

/** Confirming a destination for a stored secret: its reference and the grant that keeps it. */
export interface SecretConfirmation {
  slot: AuthSecretSlot;
  /** The stored secret confirmed; absent for a value entered in this session and not stored yet. */
  reference?: string;
  /** For such a value, its fingerprint: only the records that hold that very value are confirmed. */
  typed?: string;
  destination: SecretDestination;
  /** The grant the confirmation keeps (a record's field, named as it is stored). */
  binding: SecretGrant;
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
  secretRefs?: Partial<Record<AuthSecretSlot, string>>;
  credentialStorage?: { bearer?: "plain" | "secret" };
  /**
   * The resource whose file this record was read from, as a grant names its owner, and the
   * name the user knows it by. Only records a shared file can change carry it.
   */
  secretOwner?: { id: string; name: string };
  /** The grant kept beside each stored secret the record names, read with it (stored under this name). */
  secretBindings?: Partial<Record<AuthSecretSlot, SecretGrant>>;
  /**
   * References the record's file names in a slot that were refused on reading (another
   * resource's or another slot's secret), with the sentence that says why: the record holds no
   * value there, and an unchanged record writes its file as it was.
   */
  setAsideSecrets?: Partial<Record<AuthSecretSlot, { reference: string; message: string }>>;
  /** What the form says beside an empty secret field of a record made from another's. */
  secretNote?: string;
  /**
   * The fingerprint of each value the record's file held as plain text in a secret slot: while the
   * slot still holds that value the file keeps it as it was; a value the user enters is stored.
   */
  plainInFile?: Partial<Record<AuthSecretSlot, string>>;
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
