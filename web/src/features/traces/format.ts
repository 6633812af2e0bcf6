// How the trace view writes durations, start times and the one-line summary of a span.
import type { Span } from "./types";

/** Microseconds as "12 µs", "1.5 ms" or "2.35 s". */
export function formatTraceDuration(microseconds: number): string {
  if (microseconds < 1_000) return `${Math.round(microseconds * 10) / 10} µs`;
  if (microseconds < 1_000_000) return `${Math.round(microseconds / 10) / 100} ms`;
  return `${Math.round(microseconds / 10_000) / 100} s`;
}

/** A start time in microseconds since the epoch, in the user's locale, to the millisecond. */
export function formatTraceStart(microseconds: number): string {
  const milliseconds = Math.floor(microseconds / 1_000);
  const text = new Date(milliseconds).toLocaleString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
  return `${text}.${String(((milliseconds % 1_000) + 1_000) % 1_000).padStart(3, "0")}`;
}

/** The attributes that say what a span touched, most telling first. */
const DETAIL_ATTRIBUTES = [
  "db.query.text",
  "db.statement",
  "http.route",
  "url.full",
  "dns.question.name",
  "server.address",
] as const;

export function spanSummary(span: Span): string {
  const base = `${formatTraceDuration(span.durationUs)} | ${span.service}::${span.operation}`;
  for (const key of DETAIL_ATTRIBUTES) {
    const value = span.attributes[key];
    if (typeof value === "string" && value !== span.operation) return `${base} · ${value}`;
  }
  return base;
}
