// The request and body defaults the workspace model builds on, with the transport settings
// and the stored-response shapes it reads. The request editor grows around these.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import type { AuthRecord } from "./auth-defaults";

/** How a JSON body converted to XML remembers its shape, so converting back restores it. */
export type XmlShape =
  { kind: "scalar" } | { kind: "array"; items: XmlShape[] } | { kind: "object"; properties: Record<string, XmlShape> };

export interface XmlConversion {
  wrappedRoot: boolean;
  shape: XmlShape;
}

export type BodyType = "none" | "json" | "xml" | "form-data" | "url-encoded" | "binary" | "text";

export interface FormRow {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
  fieldType?: "text" | "file";
  attachment?: File | null;
  contentType?: string;
}

export interface BinaryBody {
  file: File;
  name: string;
  size: number;
  mimeType: string;
}

export interface RequestBody {
  type: BodyType;
  autoConvert: boolean;
  json: string;
  xml: string;
  text: string;
  /** What the last JSON → XML conversion remembered, so converting back is lossless. */
  xmlConversion?: XmlConversion;
  binary: BinaryBody | null;
  formData: FormRow[];
  urlEncoded: FormRow[];
  boundary: string;
}

export function createEmptyBody(): RequestBody {
  return {
    type: "none",
    autoConvert: false,
    json: "",
    xml: "",
    text: "",
    binary: null,
    formData: [{ id: "form-data-1", key: "", value: "", enabled: false }],
    urlEncoded: [{ id: "url-encoded-1", key: "", value: "", enabled: false }],
    boundary: `yorl-${crypto.randomUUID()}`,
  };
}

export interface RequestWorkspaceOptions {
  headersEnabled: boolean;
  authEnabled: boolean;
  headerOverrides: Record<string, boolean>;
}

export function createRequestWorkspaceOptions(): RequestWorkspaceOptions {
  return { headersEnabled: true, authEnabled: true, headerOverrides: {} };
}

export interface SharedHeader {
  id: string;
  name: string;
  value: string;
  enabled: boolean;
  scope: "all" | "http" | "graphql";
}
export interface AuthProfile {
  id: string;
  name: string;
  enabled: boolean;
  scope: "all" | "http" | "graphql";
  value: AuthRecord;
}

export function createRequestConfig(): { headers: SharedHeader[]; auth: AuthProfile[] } {
  return { headers: [], auth: [] };
}

export type RequestScope = "all" | "http" | "graphql";

export const REQUEST_SCOPE_OPTIONS: ReadonlyArray<{ value: RequestScope; label: string }> = [
  { value: "all", label: "All requests" },
  { value: "http", label: "HTTP" },
  { value: "graphql", label: "GraphQL" },
];

export function scopeMatches(scope: RequestScope, kind: "http" | "graphql"): boolean {
  return scope === "all" || scope === kind;
}

export const HTTP_METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "QUERY"] as const;

export const BODY_TYPE_OPTIONS: ReadonlyArray<{ value: BodyType; label: string }> = [
  { value: "none", label: "None" },
  { value: "json", label: "JSON" },
  { value: "xml", label: "XML" },
  { value: "form-data", label: "Form-Data" },
  { value: "url-encoded", label: "URL Encoded" },
  { value: "binary", label: "Binary" },
  { value: "text", label: "Text" },
];

export const REQUEST_SECTIONS = ["query", "headers", "auth", "body", "settings", "docs"] as const;
export const GRAPHQL_REQUEST_SECTIONS = ["gql-query", "headers", "auth", "settings", "docs"] as const;

export const TRANSPORT_SETTINGS_SCHEMA = lazySchema(() =>
  z.object({
    followRedirects: z.boolean(),
    maxRedirects: z.number().int().min(0).max(50),
    timeoutMs: z.number().int().min(1).max(3_600_000),
    validateTlsCertificates: z.boolean(),
    httpVersion: z.enum(["auto", "http1", "http2"]),
    storeCookies: z.boolean(),
  }),
);

export type TransportSettings = z.infer<typeof TRANSPORT_SETTINGS_SCHEMA>;

export const DEFAULT_TRANSPORT_SETTINGS: TransportSettings = Object.freeze({
  followRedirects: true,
  maxRedirects: 10,
  timeoutMs: 60000,
  validateTlsCertificates: true,
  httpVersion: "auto",
  storeCookies: true,
});

/** Keeps only the settings that are valid one by one; nothing when none is. */
export function sanitizeTransportSettings(value: unknown): Partial<TransportSettings> | undefined {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const result: Record<string, unknown> = {};
  const shape = TRANSPORT_SETTINGS_SCHEMA.shape;
  for (const key of Object.keys(shape) as Array<keyof typeof shape>) {
    const parsed = shape[key].safeParse((value as Record<string, unknown>)[key]);
    if (parsed.success) result[key] = parsed.data;
  }
  return Object.keys(result).length > 0 ? result : undefined;
}

/** Defaults, then cookies stored exactly when they are sent, then the request's own valid settings. */
export function effectiveTransportSettings(request: {
  useCookieJar: boolean;
  settings?: Partial<TransportSettings>;
}): TransportSettings {
  return {
    ...DEFAULT_TRANSPORT_SETTINGS,
    storeCookies: request.useCookieJar,
    ...sanitizeTransportSettings(request.settings),
  };
}

/** The key of a dynamic variable's cached value in one environment. */
export function dynamicCacheKey(variableId: string, environmentId: string | null | undefined): string {
  return `${variableId}:${environmentId ?? "none"}`;
}

const CONTENT_EXCHANGE_SCHEMA = lazySchema(() =>
  z.looseObject({
    protocolVersion: z.literal(2),
    request: z.unknown().refine((v) => v !== undefined),
    response: z.looseObject({}),
    content: z.looseObject({ id: z.string() }),
    timeline: z.looseObject({}),
  }),
);

const finite = lazySchema(() => z.number().refine(Number.isFinite));

const INLINE_RESPONSE_SCHEMA = lazySchema(() =>
  z.looseObject({
    url: z.string(),
    status: finite,
    statusText: z.string(),
    headers: z.unknown().refine((v) => v !== undefined),
    bodyBase64: z.string(),
    text: z.string(),
    size: finite.refine((n) => n >= 0),
    durationMs: finite,
    headersDurationMs: z.number().optional(),
    downloadDurationMs: z.number().optional(),
    httpVersion: z.string().optional(),
    localAddress: z.string().optional(),
    remoteAddress: z.string().optional(),
    timeline: z.unknown().optional(),
  }),
);

export type StoredResponse = Record<string, unknown>;

/** A content-backed exchange or an inline response, else null. */
export function parseStoredResponse(value: unknown): StoredResponse | null {
  const exchange = CONTENT_EXCHANGE_SCHEMA.safeParse(value);
  if (exchange.success) return exchange.data;
  const inline = INLINE_RESPONSE_SCHEMA.safeParse(value);
  return inline.success ? inline.data : null;
}

export function isInlineResponse(response: unknown): boolean {
  if (typeof response !== "object" || response === null) return false;
  const r = response as Record<string, unknown>;
  return typeof r.text === "string" && typeof r.bodyBase64 === "string";
}

export function sourceExchangeOf(response: StoredResponse): StoredResponse {
  if (isInlineResponse(response) && typeof response.sourceExchange === "object" && response.sourceExchange) {
    return response.sourceExchange as StoredResponse;
  }
  return response;
}

export function exchangeStartedAt(exchange: StoredResponse): number | undefined {
  const timeline = exchange.timeline as { startedAtMs?: unknown } | undefined;
  return typeof timeline?.startedAtMs === "number" ? timeline.startedAtMs : undefined;
}
