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

/**
 * One exchange from its first hop to its last: what is fixed when it starts (the settings, the
 * clocks, the first URL's site) and what the hops so far have changed (the request copy, the
 * sticky cross-origin and cross-site flags, the summed timings).
 */
interface ExchangeRun {
  readonly settings: TransportSettings;
  readonly options: ExchangeOptions;
  readonly publicSuffixOf: (host: string) => string | undefined;
  readonly firstSite: string;
  readonly startedAtMs: number;
  readonly startedAt: number;
  /** The jar the hops take cookies from; none when the request sends no jar cookies. */
  readonly cookieSource: Pick<WorkspaceCookieJar, "header"> | undefined;
  readonly extraSensitive: ReadonlySet<string>;
  /** The caller's request, copied: redirects rewrite this one, never the caller's. */
  readonly current: CompiledHttpRequest;
  crossOrigin: boolean;
  crossSite: boolean;
  bodyDropped: boolean;
  readonly sums: Sums;
  pipeline: PipelineSums | null;
  /** Trace headers the native side added since the chain last left an origin. */
  injected: HeaderPair[];
}

/** A hop ready to leave: its headers with the jar's cookies, and the part of the time-out left. */
interface PreparedHop {
  transport: HttpTransport;
  headers: HeaderPair[];
  timeoutMs: number;
}

/** A hop that came back: the URL it went to, the headers as sent and the native answer. */
interface SentHop {
  url: URL;
  headers: HeaderPair[];
  answer: TransportAnswer;
  stored: StoredAnswer | null;
}

/** Sends the request hop by hop, following redirects with the jar's cookies and the remaining time. */
export async function performExchange(
  request: CompiledHttpRequest,
  options: ExchangeOptions = {},
): Promise<ExchangeResult> {
  const run = await startExchange(request, options);
  for (let hop = 0; hop <= run.settings.maxRedirects; hop += 1) {
    throwIfRequestCancelled(options.signal);
    const url = parseHttpUrl(run.current.url);
    const sent = await sendHop(run, url, prepareHop(run));
    addHopTimings(run, sent.answer);
    storeHopCookies(run, sent.answer);
    const location = redirectLocation(run, sent.answer);
    if (location === null) return await finishExchange(run, sent);
    await followRedirect(run, sent, location, hop);
  }
  throw new Error(REQUEST_FAILED);
}

/** Settles the settings, copies the request, checks the first URL and notes the start instants. */
async function startExchange(request: CompiledHttpRequest, options: ExchangeOptions): Promise<ExchangeRun> {
  const settings = TRANSPORT_SETTINGS_SCHEMA.parse({
    ...DEFAULT_TRANSPORT_SETTINGS,
    ...options.settings,
    ...(options.followRedirects !== undefined ? { followRedirects: options.followRedirects } : {}),
  });
  const { jar } = options;
  const current: CompiledHttpRequest = { ...request, headers: request.headers.map(([n, v]): HeaderPair => [n, v]) };
  const firstUrl = parseHttpUrl(current.url);
  const publicSuffixOf = await loadPublicSuffix();
  // The jar's cookie rules arrive after the first frame; the hops use them synchronously.
  if (jar && (options.sendCookies !== false || settings.storeCookies)) await jar.ready();
  return {
    settings,
    options,
    publicSuffixOf,
    firstSite: siteOf(firstUrl, publicSuffixOf),
    startedAtMs: Date.now(),
    startedAt: performance.now(),
    cookieSource: options.sendCookies !== false ? jar : undefined,
    extraSensitive: new Set((options.sensitiveHeaders ?? []).map((name) => name.toLowerCase())),
    current,
    crossOrigin: false,
    crossSite: false,
    bodyDropped: false,
    sums: { total: 0, waiting: 0, download: 0 },
    pipeline: null,
    injected: [],
  };
}

/**
 * The request's own cookies merged with the jar's for the current URL (the request copy keeps its
 * own cookie headers), then whether the hop can leave at all: a transport to send it and time left.
 */
function prepareHop(run: ExchangeRun): PreparedHop {
  const { current, cookieSource } = run;
  let headers = current.headers;
  if (cookieSource) {
    const own = current.headers
      .filter(isCookieHeader)
      .map(([, value]) => value)
      .join("; ");
    const merged = mergeCookieHeaders(own, cookieSource.header(current.url, run.crossSite ? "none" : "strict"));
    headers = current.headers.filter((pair) => !isCookieHeader(pair));
    if (merged !== "") headers.push(["Cookie", merged]);
  }
  const { transport } = run.options;
  if (!transport) throw new Error(PREVIEW_MESSAGES.httpTransport);
  const timeoutMs = run.settings.timeoutMs - Math.floor(performance.now() - run.startedAt);
  if (timeoutMs <= 0) throw new Error(REQUEST_TIMED_OUT);
  return { transport, headers, timeoutMs };
}

/**
 * Sends one hop. The trace headers the native side added go into the request copy so the next hop
 * sends the same trace context; a hop that comes back after the user cancelled gives its stored
 * body back before the cancellation is thrown.
 */
async function sendHop(run: ExchangeRun, url: URL, prepared: PreparedHop): Promise<SentHop> {
  const { current, options, settings } = run;
  const answer = await prepared.transport(
    {
      ...current,
      headers: prepared.headers,
      transportSettings: {
        timeoutMs: prepared.timeoutMs,
        validateTlsCertificates: settings.validateTlsCertificates,
        httpVersion: settings.httpVersion,
      },
    },
    { signal: options.signal, onProgress: options.onProgress, responseStorage: options.responseStorage },
  );
  const stored = isContentBackedResponse(answer) ? (answer as StoredAnswer) : null;
  let headers = prepared.headers;
  if (answer.injectedTraceHeaders && answer.injectedTraceHeaders.length > 0) {
    const trace = answer.injectedTraceHeaders.map(([n, v]): HeaderPair => [n, v]);
    run.injected = [...run.injected, ...trace];
    headers = [...headers, ...trace];
    current.headers = [...current.headers, ...trace];
  }
  if (options.signal?.aborted) {
    if (stored && options.content) await releaseQuietly(options.content, stored.content);
    throwIfRequestCancelled(options.signal);
  }
  return { url, headers, answer, stored };
}

async function releaseQuietly(content: Pick<ResponseContentService, "release">, ref: ContentRef): Promise<void> {
  try {
    await content.release(ref);
  } catch {
    // The body is unreachable either way; the store expires what nobody adopts.
  }
}

/** Adds one hop's durations, and its pipeline timings when it reports them, to the run's sums. */
function addHopTimings(run: ExchangeRun, answer: TransportAnswer): void {
  const durations = hopDurations(answer);
  run.sums.total += durations.total;
  run.sums.waiting += durations.waiting;
  run.sums.download += durations.download;
  if (answer.pipelineTimings) {
    run.pipeline ??= Object.fromEntries(PIPELINE_KEYS.map((key) => [key, 0])) as PipelineSums;
    const timings = answer.pipelineTimings as Partial<PipelineSums>;
    for (const key of PIPELINE_KEYS) run.pipeline[key] += timings[key] ?? 0;
  }
}

/** Every hop's cookies go into the jar, a redirect's as much as the final answer's. */
function storeHopCookies(run: ExchangeRun, answer: TransportAnswer): void {
  const { jar } = run.options;
  if (run.settings.storeCookies && jar) jar.receive(run.current.url, answer.headers);
}

/** Where a followed redirect points, or null when this answer is the final one. */
function redirectLocation(run: ExchangeRun, answer: TransportAnswer): string | null {
  const location = answer.headers.find(([name]) => name.toLowerCase() === "location")?.[1] ?? "";
  const follows = run.settings.followRedirects && location !== "" && REDIRECT_STATUSES.has(answer.status);
  return follows ? location : null;
}

/**
 * Turns the request copy into the next hop's: the redirect's stored body goes back to the store,
 * the target is checked, and leaving the origin or the site strips what must not follow it.
 */
async function followRedirect(run: ExchangeRun, sent: SentHop, location: string, hop: number): Promise<void> {
  const { settings, options, current } = run;
  if (sent.stored) {
    if (!options.content) throw new Error(CONTENT_SERVICE_UNAVAILABLE);
    await releaseQuietly(options.content, sent.stored.content);
  }
  if (hop === settings.maxRedirects) throw new Error(tooManyRedirects(settings.maxRedirects));
  const target = redirectTarget(sent.url, location);
  if (target.origin !== sent.url.origin) leaveOrigin(run);
  if (siteOf(target, run.publicSuffixOf) !== run.firstSite) run.crossSite = true;
  if (run.crossOrigin) for (const name of options.sensitiveQueryParams ?? []) target.searchParams.delete(name);
  if (rewritesToGet(sent.answer.status, current.method)) dropBody(run);
  current.url = target.href;
}

/** The location resolved against the URL it came from; never from HTTPS down to HTTP. */
function redirectTarget(from: URL, location: string): URL {
  let resolved: string;
  try {
    resolved = new URL(location, from).href;
  } catch {
    throw new Error(INVALID_URL);
  }
  const target = parseHttpUrl(resolved);
  if (from.protocol === "https:" && target.protocol !== "https:") throw new Error(HTTPS_DOWNGRADE);
  return target;
}

/** Credentials and the trace context stay with the origin they were meant for, for the rest of the chain. */
function leaveOrigin(run: ExchangeRun): void {
  const { current } = run;
  run.crossOrigin = true;
  const traceNames = new Set(run.injected.map(([name]) => name.toLowerCase()));
  run.injected = [];
  current.tracePropagation = "off";
  current.traceHeaders = [];
  current.headers = current.headers.filter(([name]) => {
    const lower = name.toLowerCase();
    return (
      !traceNames.has(lower) &&
      !ALWAYS_SENSITIVE_HEADERS.includes(lower) &&
      !run.extraSensitive.has(lower) &&
      !isSensitiveName(name)
    );
  });
}

/** 303 turns every method but HEAD into GET; 301 and 302 turn POST into GET; 307 and 308 keep both. */
function rewritesToGet(status: number, method: string): boolean {
  return (status === 303 && method !== "HEAD") || ((status === 301 || status === 302) && method === "POST");
}

/** A rewritten redirect sends no body, and so none of the headers that described it. */
function dropBody(run: ExchangeRun): void {
  const { current } = run;
  current.method = "GET";
  current.bodyBase64 = null;
  delete current.bodySource;
  delete current.bodySummary;
  run.bodyDropped = true;
  current.headers = current.headers.filter(([name]) => {
    const lower = name.toLowerCase();
    return lower !== "content-type" && lower !== "content-length";
  });
}

/** The final answer: kept in the response store when it is large, read into the page otherwise. */
async function finishExchange(run: ExchangeRun, sent: SentHop): Promise<ExchangeResult> {
  const timeline = finalTimeline(run, sent.headers);
  if (sent.stored) return await finishStoredAnswer(run, sent.stored, timeline);
  const inlineAnswer = sent.answer as Extract<TransportAnswer, { bodyBase64: string }>;
  const bytes = base64ToBytes(inlineAnswer.bodyBase64);
  return {
    ...inlineAnswer,
    url: run.current.url,
    text: new TextDecoder("utf-8").decode(bytes),
    size: bytes.length,
    durationMs: run.sums.total,
    timeline,
  };
}

/** The chain's timings summed up, and the last hop's request as it was sent. */
function finalTimeline(run: ExchangeRun, headers: HeaderPair[]): ExchangeTimeline {
  const { current, settings, sums, startedAtMs } = run;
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
      headers,
      bodyBase64: current.bodyBase64,
      ...(current.bodySummary ? { bodySummary: current.bodySummary } : {}),
    },
    followRedirects: settings.followRedirects,
    usesCookieJar: run.options.jar !== undefined && (run.cookieSource !== undefined || settings.storeCookies),
    timeoutMs: settings.timeoutMs,
  };
  if (run.options.displayRequest) timeline.displayRequest = displaySnapshot(run, run.options.displayRequest, headers);
  if (run.pipeline) timeline.processing = { ...run.pipeline, displayReadyMs: performance.now() - run.startedAt };
  return timeline;
}

/** The masked request for display, as the chain left it: final method, trace headers, masked cookies. */
function displaySnapshot(run: ExchangeRun, display: RequestSnapshot, headers: HeaderPair[]): RequestSnapshot {
  const { bodySummary: displaySummary, ...displayRest } = display;
  return {
    ...displayRest,
    method: run.current.method,
    bodyBase64: run.bodyDropped ? null : display.bodyBase64,
    ...(run.current.bodySummary && displaySummary ? { bodySummary: displaySummary } : {}),
    headers: [
      ...display.headers.filter((pair) => !isCookieHeader(pair)),
      ...run.injected,
      ...headers.filter(isCookieHeader).map(([name, value]): HeaderPair => [name, maskCookieValues(value)]),
    ],
  };
}

/**
 * A stored final body: past the inline bounds it stays in the response store and the viewer pages
 * through it; within them it is read into the page, and a failed read gives the body back.
 */
async function finishStoredAnswer(
  run: ExchangeRun,
  answer: StoredAnswer,
  timeline: ExchangeTimeline,
): Promise<ExchangeResult> {
  const { content, signal } = run.options;
  if (!content) throw new Error(CONTENT_SERVICE_UNAVAILABLE);
  const ref = answer.content;
  const exchange: ContentExchange = {
    protocolVersion: 2,
    request: timeline.request,
    response: {
      url: run.current.url,
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
      byteLength: ref.byteLength,
      durationMs: run.sums.total,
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
    await releaseQuietly(content, ref);
    throw error;
  }
  if (timeline.processing) {
    const now = Date.now();
    timeline.processing.contentReadMs = performance.now() - readStarted;
    timeline.processing.displayReadyMs = performance.now() - run.startedAt;
    timeline.completedAtMs = now;
    timeline.prepareMs = Math.max(0, now - run.startedAtMs - timeline.waitingMs - timeline.downloadMs);
  }
  return inline;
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
