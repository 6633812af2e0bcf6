// The closed schemas of the project files. Every object rejects keys it does not list, and
// key order here is the order in which files are written.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { TRANSPORT_SETTINGS_SCHEMA } from "./request-defaults";

export const IDENTIFIER_SCHEMA = lazySchema(() => z.string().regex(/^[A-Za-z0-9_-]{1,128}$/));

export const SECRET_REFERENCE_SCHEMA = lazySchema(() =>
  z
    .string()
    .min(1)
    .max(512)
    .regex(/^yorl\/[A-Za-z0-9_/-]+$/),
);

export const SECRET_VALUE_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("kind", [
    z.strictObject({ kind: z.literal("plain"), value: z.string() }),
    z.strictObject({ kind: z.literal("secret"), ref: SECRET_REFERENCE_SCHEMA }),
  ]),
);
export type SecretValue = z.infer<typeof SECRET_VALUE_SCHEMA>;

export const ROW_SCHEMA = lazySchema(() =>
  z.strictObject({
    name: z.string(),
    value: z.string(),
    enabled: z.boolean().default(true),
  }),
);

export const SCOPE_SCHEMA = lazySchema(() => z.enum(["all", "http", "graphql"]));

export const FILE_REFERENCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    id: IDENTIFIER_SCHEMA,
    name: z.string(),
    mediaType: z.string(),
  }),
);
export type FileReference = z.infer<typeof FILE_REFERENCE_SCHEMA>;

export const TRACE_PROPAGATION_NAME_SCHEMA = lazySchema(() => z.string().regex(/^[a-z][a-z0-9._-]{0,63}$/));

export const PROVIDER_ID_SCHEMA = lazySchema(() =>
  z
    .string()
    .max(128, "Integration provider IDs must be stable lowercase identifiers.")
    .regex(/^[a-z][a-z0-9]*(?:[._-][a-z0-9]+)*$/, "Integration provider IDs must be stable lowercase identifiers."),
);

export const CREDENTIAL_KEY_SCHEMA = lazySchema(() =>
  z.string().regex(/^[a-z][A-Za-z0-9_-]{0,63}$/, "Integration credential keys must be stable identifiers."),
);

type Json = string | number | boolean | null | Json[] | { [key: string]: Json };
export const JSON_VALUE_SCHEMA: z.ZodType<Json> = lazySchema(() =>
  z.lazy(() =>
    z.union([
      z.string(),
      z.number(),
      z.boolean(),
      z.null(),
      z.array(JSON_VALUE_SCHEMA),
      z.record(z.string(), JSON_VALUE_SCHEMA),
    ]),
  ),
);
export const JSON_RECORD_SCHEMA = lazySchema(() => z.record(z.string(), JSON_VALUE_SCHEMA));

export const AUTH_CONFIG_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("type", [
    z.strictObject({ type: z.literal("none") }),
    z.strictObject({
      type: z.literal("inherit"),
      source: z.enum(["workspace", "schema"]).optional(),
      profileId: IDENTIFIER_SCHEMA.optional(),
    }),
    z.strictObject({
      type: z.literal("bearer"),
      token: SECRET_VALUE_SCHEMA,
      prefix: z.string().default("Bearer"),
    }),
    z.strictObject({ type: z.literal("basic"), username: z.string(), password: SECRET_VALUE_SCHEMA }),
    z.strictObject({
      type: z.literal("api-key"),
      name: z.string(),
      placement: z.enum(["header", "query", "cookie"]),
      value: SECRET_VALUE_SCHEMA,
    }),
    z.strictObject({
      type: z.literal("oauth2"),
      grantType: z.enum(["client_credentials", "authorization_code"]),
      authorizationUrl: z.string().optional(),
      tokenUrl: z.string(),
      clientId: z.string(),
      clientSecret: SECRET_VALUE_SCHEMA,
      scopes: z.string().optional(),
      redirectUri: z.string().optional(),
      clientAuthentication: z.enum(["body", "basic"]).default("body"),
      autoRefresh: z.boolean().default(true),
    }),
  ]),
);
export type AuthConfig = z.infer<typeof AUTH_CONFIG_SCHEMA>;

const FORM_FIELD_SCHEMA = lazySchema(() =>
  z.strictObject({
    name: z.string(),
    value: z.string(),
    enabled: z.boolean().default(true),
    file: FILE_REFERENCE_SCHEMA.optional(),
    contentType: z.string().optional(),
  }),
);

export const BODY_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("type", [
    z.strictObject({ type: z.literal("none") }),
    z.strictObject({ type: z.literal("json"), data: z.string() }),
    z.strictObject({ type: z.literal("xml"), data: z.string() }),
    z.strictObject({ type: z.literal("text"), data: z.string() }),
    z.strictObject({ type: z.literal("binary"), file: FILE_REFERENCE_SCHEMA.nullable() }),
    z.strictObject({ type: z.literal("form-data"), fields: z.array(FORM_FIELD_SCHEMA) }),
    z.strictObject({ type: z.literal("url-encoded"), fields: z.array(FORM_FIELD_SCHEMA) }),
  ]),
);
export type BodyConfig = z.infer<typeof BODY_SCHEMA>;

// The keys several schemas share are made by functions, not held in module constants: a constant
// would build every schema it names (and each lazy one it reads) while the module is evaluated,
// before the first frame, instead of when a schema that uses them is first used.
const variableCommonKeys = () => ({
  id: IDENTIFIER_SCHEMA,
  name: z
    .string()
    .trim()
    .min(1)
    .refine((name) => !/[{}]/.test(name), "Variable names cannot contain braces"),
  enabled: z.boolean().default(true),
  sensitive: z.boolean().default(false),
});

export const VARIABLE_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("kind", [
    z.strictObject({
      ...variableCommonKeys(),
      kind: z.literal("static"),
      value: z.string().optional(),
      secretRef: SECRET_REFERENCE_SCHEMA.optional(),
    }),
    z.strictObject({
      ...variableCommonKeys(),
      kind: z.literal("dynamic-request"),
      documentId: z.string().max(128),
      expression: z.string(),
      language: z.enum(["jsonpath", "jq"]).default("jsonpath"),
      refresh: z.enum(["every-time", "session", "cache"]).default("every-time"),
      cacheTtlSeconds: z.number().int().positive().optional(),
      environment: z
        .discriminatedUnion("type", [
          z.strictObject({ type: z.literal("current") }),
          z.strictObject({ type: z.literal("specific"), environmentId: IDENTIFIER_SCHEMA }),
        ])
        .default({ type: "current" }),
    }),
    z.strictObject({
      ...variableCommonKeys(),
      kind: z.literal("external-secret"),
      provider: z.string(),
      key: z.string(),
    }),
  ]),
);
export type VariableConfig = z.infer<typeof VARIABLE_SCHEMA>;

/** A workspace auth profile as the manifest holds it. */
export const AUTH_PROFILE_SCHEMA = lazySchema(() =>
  z.strictObject({
    id: IDENTIFIER_SCHEMA,
    name: z.string(),
    scope: SCOPE_SCHEMA,
    enabled: z.boolean().default(true),
    config: AUTH_CONFIG_SCHEMA,
  }),
);

export const MANIFEST_SCHEMA = lazySchema(() =>
  z.strictObject({
    defaultGraphqlSchemaId: IDENTIFIER_SCHEMA.optional(),
    tracePropagation: TRACE_PROPAGATION_NAME_SCHEMA.optional(),
    id: IDENTIFIER_SCHEMA,
    name: z.string(),
    description: z.string().optional(),
    variables: z.array(VARIABLE_SCHEMA).default([]),
    headers: z
      .array(
        z.strictObject({
          name: z.string(),
          value: z.string(),
          enabled: z.boolean().default(true),
          id: IDENTIFIER_SCHEMA,
          scope: SCOPE_SCHEMA,
        }),
      )
      .default([]),
    auth: z.array(AUTH_PROFILE_SCHEMA).default([]),
  }),
);
export type Manifest = z.infer<typeof MANIFEST_SCHEMA>;

const commonKeys = () => ({
  id: IDENTIFIER_SCHEMA,
  name: z.string(),
  description: z.string().optional(),
  folderId: IDENTIFIER_SCHEMA.optional(),
});

const requestKeys = () => ({
  settings: TRANSPORT_SETTINGS_SCHEMA.partial().strict().optional(),
  tracing: z
    .strictObject({ enabled: z.boolean().default(true), integrationId: IDENTIFIER_SCHEMA.optional() })
    .optional(),
  tracePropagation: TRACE_PROPAGATION_NAME_SCHEMA.optional(),
  ...commonKeys(),
  url: z.string(),
  method: z.string().regex(/^[A-Z][A-Z0-9_-]*$/),
  documentation: z.string().optional(),
  params: z.array(ROW_SCHEMA).default([]),
  pathParams: z.array(ROW_SCHEMA).default([]),
  headers: z.array(ROW_SCHEMA).default([]),
  body: BODY_SCHEMA.default({ type: "none" }),
  auth: AUTH_CONFIG_SCHEMA.default({ type: "none" }),
  environmentId: IDENTIFIER_SCHEMA.optional(),
  overrides: z
    .strictObject({
      headers: z.boolean().default(true),
      auth: z.boolean().default(true),
      excludedHeaderIds: z.array(IDENTIFIER_SCHEMA).default([]),
      cookies: z.boolean().default(true),
    })
    .optional(),
  origin: z
    .strictObject({
      type: z.literal("openapi"),
      schemaId: IDENTIFIER_SCHEMA,
      operationPath: z.string(),
      operationId: z.string().optional(),
    })
    .optional(),
});

export const HTTP_RESOURCE_SCHEMA = lazySchema(() => z.strictObject({ ...requestKeys(), kind: z.literal("http") }));
export const GRAPHQL_RESOURCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    ...requestKeys(),
    kind: z.literal("graphql"),
    graphql: z.strictObject({
      query: z.string(),
      variables: z.string().default(""),
      operation: z.string().optional(),
      schemaId: IDENTIFIER_SCHEMA.optional(),
    }),
  }),
);

export const SCHEMA_SOURCE_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("type", [
    z.strictObject({
      type: z.literal("introspection"),
      endpoint: z.string().optional(),
      requestId: IDENTIFIER_SCHEMA.optional(),
    }),
    z.strictObject({
      type: z.literal("sdl-file"),
      location: z.string().optional(),
      endpoint: z.string().optional(),
    }),
    z.strictObject({
      type: z.literal("introspection-json"),
      location: z.string().optional(),
      endpoint: z.string().optional(),
    }),
    z.strictObject({
      type: z.literal("registry"),
      provider: z.string(),
      resource: z.string(),
      credential: SECRET_VALUE_SCHEMA.optional(),
    }),
  ]),
);
export type SchemaSource = z.infer<typeof SCHEMA_SOURCE_SCHEMA>;

export const SCHEMA_RESOURCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    ...commonKeys(),
    kind: z.literal("schema"),
    endpoint: z.string().optional(),
    auth: AUTH_CONFIG_SCHEMA.optional(),
    introspectionHeaders: z
      .array(
        z.strictObject({
          id: IDENTIFIER_SCHEMA,
          name: z.string(),
          value: SECRET_VALUE_SCHEMA,
          enabled: z.boolean().default(true),
        }),
      )
      .default([]),
    source: SCHEMA_SOURCE_SCHEMA,
    pin: z.boolean().default(true),
    pinnedSdl: z.string().optional(),
  }),
);

export const API_SCHEMA_RESOURCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    ...commonKeys(),
    kind: z.literal("api-schema"),
    format: z.literal("openapi-3"),
    source: z.strictObject({ type: z.enum(["file", "directory", "url", "text"]), location: z.string() }),
    document: z.string(),
  }),
);

export const ENVIRONMENT_RESOURCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    ...commonKeys(),
    kind: z.literal("environment"),
    variables: z.array(VARIABLE_SCHEMA).default([]),
  }),
);

export const FOLDER_RESOURCE_SCHEMA = lazySchema(() => z.strictObject({ ...commonKeys(), kind: z.literal("folder") }));

export const INTEGRATION_RESOURCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    ...commonKeys(),
    kind: z.literal("integration"),
    tracing: z
      .strictObject({
        propagation: z.enum(["off", "w3c", "b3"]).default("w3c"),
        requestHeaders: z.array(ROW_SCHEMA).max(32).default([]),
        responseHeaders: z.array(ROW_SCHEMA).max(32).default([]),
      })
      .optional(),
    provider: PROVIDER_ID_SCHEMA,
    enabled: z.boolean().default(true),
    configVersion: z.number().int().positive().default(1),
    config: JSON_RECORD_SCHEMA.default({}),
    credentials: z.record(CREDENTIAL_KEY_SCHEMA, SECRET_VALUE_SCHEMA).default({}),
  }),
);

export const EXTENSION_RESOURCE_SCHEMA = lazySchema(() =>
  z.strictObject({
    ...commonKeys(),
    kind: z.literal("extension"),
    extensionType: PROVIDER_ID_SCHEMA,
    configVersion: z.number().int().positive(),
    config: JSON_RECORD_SCHEMA,
  }),
);

export const RESOURCE_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("kind", [
    HTTP_RESOURCE_SCHEMA,
    GRAPHQL_RESOURCE_SCHEMA,
    SCHEMA_RESOURCE_SCHEMA,
    API_SCHEMA_RESOURCE_SCHEMA,
    ENVIRONMENT_RESOURCE_SCHEMA,
    FOLDER_RESOURCE_SCHEMA,
    INTEGRATION_RESOURCE_SCHEMA,
    EXTENSION_RESOURCE_SCHEMA,
  ]),
);

export type Resource = z.infer<typeof RESOURCE_SCHEMA>;
export type RequestResource = z.infer<typeof HTTP_RESOURCE_SCHEMA> | z.infer<typeof GRAPHQL_RESOURCE_SCHEMA>;
export type SchemaResource = z.infer<typeof SCHEMA_RESOURCE_SCHEMA>;
export type EnvironmentResource = z.infer<typeof ENVIRONMENT_RESOURCE_SCHEMA>;
export type FolderResource = z.infer<typeof FOLDER_RESOURCE_SCHEMA>;
export type ExtensionResource = z.infer<typeof EXTENSION_RESOURCE_SCHEMA>;

export interface Project {
  workspace: Manifest;
  resources: Resource[];
}
