// The abort errors callers test by name: the signal's own reason (HTTP and staging), "The
// operation was aborted" (response content) and "Cancelled" (trace lookup).

export function abortError(message = "The operation was aborted"): DOMException {
  return new DOMException(message, "AbortError");
}

export function assertNotAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

/** Throws the signal's own reason when it is aborted. */
export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw signal.reason ?? abortError();
}

/** Listens once for an abort; the returned function removes the listener. */
export function onAbort(signal: AbortSignal | undefined, action: () => void): () => void {
  if (!signal) return () => {};
  signal.addEventListener("abort", action, { once: true });
  return () => signal.removeEventListener("abort", action);
}
