// The one sentence a failed trace lookup shows. The native side answers bare codes; the paging
// checks fail with the same codes, so one table covers both.
export const TRACE_ERROR_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  unavailable: "This integration is unavailable in this build.",
  disabled: "This integration is disabled.",
  invalid_config: "Review this integration’s settings.",
  credential_unavailable: "The integration credential is missing or outside its permitted scope.",
  response_pending: "This response has not been saved yet. Retry after saving completes.",
  invalid_query: "This execution does not contain a valid trace ID.",
  invalid_cursor: "The trace changed. Reload it to continue.",
  limit_exceeded: "This trace exceeds the supported size. Try a smaller trace or open it in your provider.",
  busy: "Too many trace lookups are running. Try again shortly.",
  storage_unavailable: "The saved integration or response cannot be read.",
  provider_failed: "The trace provider could not complete this lookup.",
});

export const TRACE_LOOKUP_FAILED = "The trace lookup failed.";
export const INVALID_MANUAL_TRACE_ID = "Enter a nonzero trace ID with 16 or 32 hexadecimal characters.";

export function traceFailureMessage(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  const known = Object.hasOwn(TRACE_ERROR_MESSAGES, text) ? TRACE_ERROR_MESSAGES[text] : undefined;
  if (known !== undefined) return known;
  if (failure instanceof Error && failure.name !== "ZodError" && failure.message !== "") return failure.message;
  return TRACE_LOOKUP_FAILED;
}
