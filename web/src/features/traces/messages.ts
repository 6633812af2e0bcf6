// The one sentence a failed trace lookup shows. The native side answers a code, or a code, ": "
// and the sentence that says what went wrong with the trace back end (unreachable, out of time,
// an error status and its message, an answer that is no trace); the paging checks fail with the
// same codes, so one table covers the codes of both.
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

export const NO_TRACE_CONTEXT =
  "This exchange carried no trace context: no trace header was sent or received. Enter a trace ID to look one up.";
export const TRACE_NOT_FOUND = "No trace was found. The service may not have recorded it yet; try loading it again.";

/** A code of the native side or of the paging checks, with the native sentence when there is one. */
const CODED_FAILURE = /^([a-z_]+)(?:: (.+))?$/s;

export function traceFailureMessage(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  const coded = CODED_FAILURE.exec(text);
  if (coded !== null) {
    const [, code = "", sentence] = coded;
    if (Object.hasOwn(TRACE_ERROR_MESSAGES, code)) return sentence ?? TRACE_ERROR_MESSAGES[code]!;
    // A code without a sentence of its own, such as "cancelled", is never shown as it stands.
    if (sentence === undefined) return TRACE_LOOKUP_FAILED;
  }
  if (failure instanceof Error && failure.name !== "ZodError" && failure.message !== "") return failure.message;
  return TRACE_LOOKUP_FAILED;
}
