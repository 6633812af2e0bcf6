// Pure helpers of the response's detail tabs: masking of secret header values, cookies the
// response set, the timeline's phases and the network facts of the summary line.
import type { HeaderPairs } from "./body-kind";
import { headerValues } from "./body-kind";

export const MASK = "••••••••";

export interface ParsedCookie {
  name: string;
  value: string;
  attributes: string[];
}

function splitPair(part: string): [string, string] | undefined {
  const equals = part.indexOf("=");
  return equals < 0 ? undefined : [part.slice(0, equals), part.slice(equals + 1)];
}

/** The cookies of every set-cookie header, in order. */
export function parseSetCookies(headers: HeaderPairs): ParsedCookie[] {
  return headerValues(headers, "set-cookie").map((value) => {
    const [first = "", ...attributes] = value.split(";").map((part) => part.trim());
    const pair = splitPair(first);
    return { name: pair ? pair[0] : first, value: pair ? pair[1] : "", attributes };
  });
}

function maskPairValue(part: string): string {
  const pair = splitPair(part);
  return pair ? `${pair[0]}=${MASK}` : part;
}

/** A header value as the timeline shows it: credentials and cookie values hidden. */
export function maskHeaderValue(name: string, value: string): string {
  const lower = name.toLowerCase();
  if (lower === "authorization") {
    const [word] = value.trim().split(/\s+/, 1);
    return `${word === undefined || word === "" ? "Token" : word} ${MASK}`;
  }
  if (lower === "cookie") {
    return value
      .split(";")
      .map((part) => {
        const leading = /^\s*/.exec(part)![0];
        return leading + maskPairValue(part.trimStart());
      })
      .join(";");
  }
  if (lower === "set-cookie") {
    const [first = "", ...rest] = value.split(";");
    return [maskPairValue(first), ...rest].join(";");
  }
  if (lower.includes("api-key") || lower === "x-auth-token") return MASK;
  return value;
}

/** "host:port" of a URL with the scheme's default port; the text itself when it is no URL. */
export function hostAndPort(url: string): string {
  try {
    const parsed = new URL(url);
    const port = parsed.port !== "" ? parsed.port : parsed.protocol === "https:" ? "443" : "80";
    return `${parsed.hostname}:${port}`;
  } catch {
    return url;
  }
}

export function isHttpsUrl(url: string): boolean {
  try {
    return new URL(url).protocol === "https:";
  } catch {
    return false;
  }
}

export function statusColorClass(status: number): string {
  if (status < 300) return "text-status-success";
  if (status < 400) return "text-status-redirect";
  if (status < 500) return "text-status-client-error";
  return "text-status-server-error";
}

export interface TimelinePhase {
  label: string;
  durationMs: number;
}

export interface TimelineLayout {
  totalMs: number;
  /** Each phase's share of the bar (weights, each at least 1). */
  bar: Array<TimelinePhase & { weight: number }>;
  /** Each phase's start and width in percent of the total. */
  waterfall: Array<TimelinePhase & { startPercent: number; widthPercent: number }>;
}

export function timelineLayout(timeline: {
  startedAtMs: number;
  completedAtMs: number;
  prepareMs: number;
  waitingMs: number;
  downloadMs: number;
}): TimelineLayout {
  const phases: TimelinePhase[] = [
    { label: "Prepare", durationMs: timeline.prepareMs },
    { label: "Connection + TTFB", durationMs: timeline.waitingMs },
    { label: "Download", durationMs: timeline.downloadMs },
  ];
  const totalMs = Math.max(0, timeline.completedAtMs - timeline.startedAtMs);
  // A clock that went backwards still gives a scale to draw on.
  const scale = Math.max(1, totalMs);
  let start = 0;
  const waterfall = phases.map((phase) => {
    const entry = {
      ...phase,
      startPercent: (start / scale) * 100,
      widthPercent: (Math.max(1, phase.durationMs) / scale) * 100,
    };
    start += phase.durationMs;
    return entry;
  });
  return { totalMs, bar: phases.map((phase) => ({ ...phase, weight: Math.max(1, phase.durationMs) })), waterfall };
}

const MIB = 1024 * 1024;

export function pendingMessage(progress?: { receivedBytes: number; totalBytes?: number }): string {
  if (!progress) return "Waiting for response…";
  const received = `${(progress.receivedBytes / MIB).toFixed(1)} MiB`;
  const total = progress.totalBytes;
  if (total !== undefined && Number.isFinite(total))
    return `Downloading ${received} / ${(total / MIB).toFixed(1)} MiB…`;
  return `Downloading ${received}…`;
}
