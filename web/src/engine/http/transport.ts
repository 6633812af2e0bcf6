// Turning one compiled request into a finished response. The native side sends exactly one
// exchange per call and knows nothing of redirects, cookies or the time a user is willing to
// wait across hops: this loop adds all three, keeps credentials from leaking to another
// origin, and decides whether the answer is read into the page or stays in the response store.
import {
  PREVIEW_MESSAGES,
  type HttpTransport,
  type HttpTransportOptions,
  type ResponseContentService,
  type HttpResponse,
} from "@/services";
import { base64ToBytes, bytesToBase64 } from "@/lib/base64";
import { isSensitiveName } from "@/lib/sensitive-name";
import type { WorkspaceCookieJar } from "./workspace-cookie-jar";
import { loadPublicSuffix } from "./cookie-library";
import {
  DEFAULT_TRANSPORT_SETTINGS,
  TRANSPORT_SETTINGS_SCHEMA,
  type TransportSettings,
} from "@/model/request-defaults";
import type { ContentExchange, ExchangeTimeline, InlineResponse, RequestSnapshot } from "./exchange";

export const INLINE_RESPONSE_MAX_BYTES = 1_048_576;
export const INLINE_RESPONSE_MAX_LINE_BYTES = 65_536;
const READ_WINDOW_BYTES = 1_048_576;
const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);
const ALWAYS_SENSITIVE_HEADERS = [
  "authorization",
  "proxy-authorization",
  "cookie",
  "host",
  "x-api-key",
  "x-auth-token",
];
export const COOKIE_MASK = "********";

export const INVALID_URL = "Enter a valid HTTP or HTTPS URL.";
export const URL_WITH_CREDENTIALS = "Use an HTTP or HTTPS URL without embedded credentials.";
export const REQUEST_TIMED_OUT = "Request timed out.";
export const HTTPS_DOWNGRADE = "Blocked redirect from HTTPS to HTTP.";
export const CONTENT_SERVICE_UNAVAILABLE = "Response content service is unavailable.";
export const REQUEST_FAILED = "Request failed.";
export const tooManyRedirects = (maximum: number) => `Too many redirects (maximum ${maximum}).`;

export type HeaderPair = [string, string];
export type BodySummary = NonNullable<RequestSnapshot["bodySummary"]>;

/** A compiled request as the wrapper sends it; `bodySource` is the native staged body. */
export interface CompiledHttpRequest {
  url: string;
  method: string;
  headers: HeaderPair[];
  bodyBase64: string | null;
  bodySource?: unknown;
  bodySummary?: BodySummary;
  traceHeaders?: HeaderPair[];
  tracePropagation?: string;
}

export interface ExchangeOptions {
  settings?: Partial<TransportSettings>;
  followRedirects?: boolean;
  transport?: HttpTransport;
  content?: Pick<ResponseContentService, "readRange" | "release">;
  jar?: Pick<WorkspaceCookieJar, "ready" | "header" | "receive">;
  sendCookies?: boolean;
  sensitiveHeaders?: readonly string[];
  sensitiveQueryParams?: readonly string[];
  displayRequest?: RequestSnapshot;
  signal?: AbortSignal;
  onProgress?: HttpTransportOptions["onProgress"];
  responseStorage?: HttpTransportOptions["responseStorage"];
}

export type ExchangeResult = ContentExchange | InlineResponse;

type TransportAnswer = Awaited<ReturnType<HttpTransport>>;
type StoredAnswer = Extract<TransportAnswer, { content: unknown }>;
type ContentRef = StoredAnswer["content"];

export function parseHttpUrl(text: string): URL {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(INVALID_URL);
  }
  if ((url.protocol !== "http:" && url.protocol !== "https:") || url.username !== "" || url.password !== "") {
    throw new Error(URL_WITH_CREDENTIALS);
  }
  return url;
}

export function isContentBackedResponse(result: object): boolean {
  return (result as { content?: unknown }).content !== undefined;
}

export function throwIfRequestCancelled(signal?: AbortSignal): void {
  if (signal?.aborted) throw new DOMException("The request was cancelled", "AbortError");
}

/** The request's own cookies first, unchanged, then the jar's whose names the request does not set. */
export function mergeCookieHeaders(own: string, fromJar: string): string {
  const pairs = (text: string) =>
    text
      .split(";")
      .map((part) => part.trim())
      .filter((part) => part !== "");
  const ownPairs = pairs(own);
  const ownNames = new Set(ownPairs.map((pair) => cookieName(pair)));
  return [...ownPairs, ...pairs(fromJar).filter((pair) => !ownNames.has(cookieName(pair)))].join("; ");
}

function cookieName(pair: string): string {
  const equals = pair.indexOf("=");
  return (equals < 0 ? pair : pair.slice(0, equals)).trim();
}

export function maskCookieValues(text: string): string {
  return text
    .split(";")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((pair) => {
      const equals = pair.indexOf("=");
      return equals < 0 ? COOKIE_MASK : `${pair.slice(0, equals).trim()}=${COOKIE_MASK}`;
    })
    .join("; ");
}

export async function blobToBase64(blob: Blob | null | undefined): Promise<string | null> {
  if (!blob) return null;
  return bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
}

/** Scheme and registrable domain, or the bare host where there is none (addresses, localhost). */
function siteOf(url: URL, publicSuffixOf: (host: string) => string | undefined): string {
  const host = url.hostname;
  const domain = host.startsWith("[") ? undefined : publicSuffixOf(host);
  return `${url.protocol}//${domain ?? host}`;
}

const isCookieHeader = ([name]: HeaderPair) => name.toLowerCase() === "cookie";

/** Reads a stored body into the page in windows, decoding UTF-8 as it goes. */
export async function inlineStoredResponse(
  exchange: ContentExchange,
  content: Pick<ResponseContentService, "readRange">,
  signal?: AbortSignal,
): Promise<InlineResponse> {
  const total = exchange.content.byteLength;
  const bytes = new Uint8Array(total);
  const decoder = new TextDecoder("utf-8");
  let text = "";
  let offset = 0;
  while (offset < total) {
    throwIfRequestCancelled(signal);
    const length = Math.min(READ_WINDOW_BYTES, total - offset);
    const window = (await content.readRange(exchange.content, { offset, length }, "base64", signal)) as {
      content: string;
    };
    const chunk = base64ToBytes(window.content);
    if (chunk.length === 0) break;
    const piece = chunk.subarray(0, Math.min(chunk.length, total - offset));
    bytes.set(piece, offset);
    text += decoder.decode(piece, { stream: true });
    offset += piece.length;
  }
  text += decoder.decode();
  const body = offset === total ? bytes : bytes.subarray(0, offset);
  return {
    ...exchange.response,
    size: total,
    bodyBase64: bytesToBase64(body),
    text,
    timeline: exchange.timeline,
    sourceExchange: exchange,
  };
}

interface Sums {
  total: number;
  waiting: number;
  download: number;
}

const PIPELINE_KEYS = [
  "setupMs",
  "networkMs",
  "encryptionMs",
  "sqliteWriteMs",
  "storageBackpressureMs",
  "nativeTotalMs",
  "ipcMs",
] as const;
type PipelineSums = Record<(typeof PIPELINE_KEYS)[number], number>;

function hopDurations(answer: TransportAnswer): Sums {
  const total = Number.isFinite(answer.durationMs) ? Math.max(0, answer.durationMs) : 0;
  const clamp = (value: number, max: number) => Math.min(max, Math.max(0, value));
  const waiting = clamp(answer.headersDurationMs ?? total, total);
  const download = clamp(answer.downloadDurationMs ?? total - waiting, total - waiting);
  return { total, waiting, download };
}

/** Sends the request hop by hop, following redirects with the jar's cookies and the remaining time. */
export async function performExchange(
  request: CompiledHttpRequest,
  options: ExchangeOptions = {},
): Promise<ExchangeResult> {
  const settings = TRANSPORT_SETTINGS_SCHEMA.parse({
    ...DEFAULT_TRANSPORT_SETTINGS,
    ...options.settings,
    ...(options.followRedirects !== undefined ? { followRedirects: options.followRedirects } : {}),
  });
  const { jar, content, transport, signal } = options;
  const current: CompiledHttpRequest = { ...request, headers: request.headers.map(([n, v]): HeaderPair => [n, v]) };
  const firstUrl = parseHttpUrl(current.url);
  const publicSuffixOf = await loadPublicSuffix();
  // The jar's cookie rules arrive after the first frame; the hops below use them synchronously.
  if (jar && (options.sendCookies !== false || settings.storeCookies)) await jar.ready();
  const firstSite = siteOf(firstUrl, publicSuffixOf);
  const startedAtMs = Date.now();
  const startedAt = performance.now();
  const sendCookies = jar !== undefined && options.sendCookies !== false;
  const extraSensitive = new Set((options.sensitiveHeaders ?? []).map((name) => name.toLowerCase()));
  const sensitiveQuery = options.sensitiveQueryParams ?? [];
  let crossOrigin = false;
  let crossSite = false;
  let bodyDropped = false;
  const sums: Sums = { total: 0, waiting: 0, download: 0 };
  let pipeline: PipelineSums | null = null;
  let injected: HeaderPair[] = [];

  const release = async (ref: ContentRef) => {
    try {
      await content?.release(ref);
    } catch {
      // The body is unreachable either way; the store expires what nobody adopts.
    }
  };

  for (let hop = 0; hop <= settings.maxRedirects; hop += 1) {
    throwIfRequestCancelled(signal);
    const url = parseHttpUrl(current.url);

    let hopHeaders = current.headers;
    if (sendCookies) {
      const own = current.headers
        .filter(isCookieHeader)
        .map(([, value]) => value)
        .join("; ");
      const merged = mergeCookieHeaders(own, jar.header(current.url, crossSite ? "none" : "strict"));
      hopHeaders = current.headers.filter((pair) => !isCookieHeader(pair));
      if (merged !== "") hopHeaders.push(["Cookie", merged]);
    }

    if (!transport) throw new Error(PREVIEW_MESSAGES.httpTransport);
    const remaining = settings.timeoutMs - Math.floor(performance.now() - startedAt);
    if (remaining <= 0) throw new Error(REQUEST_TIMED_OUT);

    const answer = await transport(
      {
        ...current,
        headers: hopHeaders,
        transportSettings: {
          timeoutMs: remaining,
          validateTlsCertificates: settings.validateTlsCertificates,
          httpVersion: settings.httpVersion,
        },
      },
      { signal, onProgress: options.onProgress, responseStorage: options.responseStorage },
    );
    const stored = isContentBackedResponse(answer) ? (answer as StoredAnswer) : null;

    if (answer.injectedTraceHeaders && answer.injectedTraceHeaders.length > 0) {
      const trace = answer.injectedTraceHeaders.map(([n, v]): HeaderPair => [n, v]);
      injected = [...injected, ...trace];
      hopHeaders = [...hopHeaders, ...trace];
      current.headers = [...current.headers, ...trace];
    }

    if (signal?.aborted) {
      if (stored && content) await release(stored.content);
      throwIfRequestCancelled(signal);
    }

    const durations = hopDurations(answer);
    sums.total += durations.total;
    sums.waiting += durations.waiting;
    sums.download += durations.download;
    if (answer.pipelineTimings) {
      pipeline ??= Object.fromEntries(PIPELINE_KEYS.map((key) => [key, 0])) as PipelineSums;
      const timings = answer.pipelineTimings as Partial<PipelineSums>;
      for (const key of PIPELINE_KEYS) pipeline[key] += timings[key] ?? 0;
    }

    if (settings.storeCookies && jar) jar.receive(current.url, answer.headers);

    const location = answer.headers.find(([name]) => name.toLowerCase() === "location")?.[1] ?? "";
    if (settings.followRedirects && location !== "" && REDIRECT_STATUSES.has(answer.status)) {
      if (stored) {
        if (!content) throw new Error(CONTENT_SERVICE_UNAVAILABLE);
        await release(stored.content);
      }
      if (hop === settings.maxRedirects) throw new Error(tooManyRedirects(settings.maxRedirects));
      let resolved: string;
      try {
        resolved = new URL(location, url).href;
      } catch {
        throw new Error(INVALID_URL);
      }
      const target = parseHttpUrl(resolved);
      if (url.protocol === "https:" && target.protocol !== "https:") throw new Error(HTTPS_DOWNGRADE);
      if (target.origin !== url.origin) {
        crossOrigin = true;
        const traceNames = new Set(injected.map(([name]) => name.toLowerCase()));
        injected = [];
        current.tracePropagation = "off";
        current.traceHeaders = [];
        current.headers = current.headers.filter(([name]) => {
          const lower = name.toLowerCase();
          return (
            !traceNames.has(lower) &&
            !ALWAYS_SENSITIVE_HEADERS.includes(lower) &&
            !extraSensitive.has(lower) &&
            !isSensitiveName(name)
          );
        });
      }
      if (siteOf(target, publicSuffixOf) !== firstSite) crossSite = true;
      if (crossOrigin) for (const name of sensitiveQuery) target.searchParams.delete(name);
      const rewrite =
        (answer.status === 303 && current.method !== "HEAD") ||
        ((answer.status === 301 || answer.status === 302) && current.method === "POST");
      if (rewrite) {
        current.method = "GET";
        current.bodyBase64 = null;
        delete current.bodySource;
        delete current.bodySummary;
        bodyDropped = true;
        current.headers = current.headers.filter(([name]) => {
          const lower = name.toLowerCase();
          return lower !== "content-type" && lower !== "content-length";
        });
      }
      current.url = target.href;
      continue;
    }

    // The final answer.
    const completedAtMs = Date.now();
    const elapsed = Math.max(sums.total, completedAtMs - startedAtMs);
    const timeline: ExchangeTimeline = {
      startedAtMs,
      prepareMs: Math.max(0, elapsed - sums.waiting - sums.download),
      waitingMs: sums.waiting,
      downloadMs: sums.download,
      completedAtMs,
      request: {
        url: current.url,
        method: current.method,
        headers: hopHeaders,
        bodyBase64: current.bodyBase64,
        ...(current.bodySummary ? { bodySummary: current.bodySummary } : {}),
      },
      followRedirects: settings.followRedirects,
      usesCookieJar: jar !== undefined && (sendCookies || settings.storeCookies),
      timeoutMs: settings.timeoutMs,
    };
    if (options.displayRequest) {
      const display = options.displayRequest;
      const { bodySummary: displaySummary, ...displayRest } = display;
      timeline.displayRequest = {
        ...displayRest,
        method: current.method,
        bodyBase64: bodyDropped ? null : display.bodyBase64,
        ...(current.bodySummary && displaySummary ? { bodySummary: displaySummary } : {}),
        headers: [
          ...display.headers.filter((pair) => !isCookieHeader(pair)),
          ...injected,
          ...hopHeaders.filter(isCookieHeader).map(([name, value]): HeaderPair => [name, maskCookieValues(value)]),
        ],
      };
    }
    if (pipeline) timeline.processing = { ...pipeline, displayReadyMs: performance.now() - startedAt };

    if (stored) {
      if (!content) throw new Error(CONTENT_SERVICE_UNAVAILABLE);
      const ref = stored.content;
      const exchange: ContentExchange = {
        protocolVersion: 2,
        request: timeline.request,
        response: {
          url: current.url,
          status: answer.status,
          statusText: answer.statusText,
          headers: answer.headers,
          byteLength: ref.byteLength,
          durationMs: sums.total,
          ...optionalDetails(answer),
        },
        content: ref,
        timeline,
      };
      if (ref.byteLength >= INLINE_RESPONSE_MAX_BYTES || (ref.maxLineBytes ?? 0) >= INLINE_RESPONSE_MAX_LINE_BYTES) {
        return exchange;
      }
      const readStarted = performance.now();
      let inline: InlineResponse;
      try {
        inline = await inlineStoredResponse(exchange, content, signal);
      } catch (error) {
        await release(ref);
        throw error;
      }
      if (timeline.processing) {
        const now = Date.now();
        timeline.processing.contentReadMs = performance.now() - readStarted;
        timeline.processing.displayReadyMs = performance.now() - startedAt;
        timeline.completedAtMs = now;
        timeline.prepareMs = Math.max(0, now - startedAtMs - timeline.waitingMs - timeline.downloadMs);
      }
      return inline;
    }

    const inlineAnswer = answer as Extract<TransportAnswer, { bodyBase64: string }>;
    const bytes = base64ToBytes(inlineAnswer.bodyBase64);
    return {
      ...inlineAnswer,
      url: current.url,
      text: new TextDecoder("utf-8").decode(bytes),
      size: bytes.length,
      durationMs: sums.total,
      timeline,
    };
  }
  throw new Error(REQUEST_FAILED);
}

function optionalDetails(answer: HttpResponse): Partial<ContentExchange["response"]> {
  const details: Partial<ContentExchange["response"]> = {};
  if (answer.headersDurationMs !== undefined) details.headersDurationMs = answer.headersDurationMs;
  if (answer.downloadDurationMs !== undefined) details.downloadDurationMs = answer.downloadDurationMs;
  if (answer.httpVersion !== undefined) details.httpVersion = answer.httpVersion;
  if (answer.localAddress !== undefined) details.localAddress = answer.localAddress;
  if (answer.remoteAddress !== undefined) details.remoteAddress = answer.remoteAddress;
  return details;
}
