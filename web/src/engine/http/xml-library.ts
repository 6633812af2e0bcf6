// The XML reader and writer under the body checks and the JSON ↔ XML conversion are a large part
// of the page, and only an XML body (or a conversion to or from one) uses them: they are fetched
// the first time one is needed. Until they are here the XML checks cannot answer, so what shows
// an XML body waits for them (the response feature's useXmlLibrary, over the status below) and
// what sends one awaits loadXmlLibrary first.
import type * as XmlConversionModule from "./xml-conversion";

export type XmlLibrary = typeof XmlConversionModule;
export type XmlLibraryStatus = "idle" | "loading" | "ready" | "failed";

let pending: Promise<XmlLibrary> | undefined;
let loaded: XmlLibrary | undefined;
let status: XmlLibraryStatus = "idle";
let failure: Error | undefined;
const listeners = new Set<() => void>();

function setStatus(next: XmlLibraryStatus): void {
  status = next;
  for (const listener of listeners) listener();
}

/** The XML module, fetched once; a failed fetch is tried again on the next call. */
export function loadXmlLibrary(): Promise<XmlLibrary> {
  if (pending) return pending;
  setStatus("loading");
  pending = import("./xml-conversion").then(
    (module) => {
      loaded = module;
      failure = undefined;
      setStatus("ready");
      return module;
    },
    (error: unknown) => {
      pending = undefined;
      const reason = error instanceof Error ? error.message : String(error);
      failure = new Error(`The XML library could not be loaded: ${reason}`, { cause: error });
      setStatus("failed");
      throw failure;
    },
  );
  return pending;
}

/** The module when it has arrived. */
export function loadedXmlLibrary(): XmlLibrary | undefined {
  return loaded;
}

/** The module for a check or conversion that runs now; throws why it is not here yet. */
export function requireXmlLibrary(): XmlLibrary {
  if (loaded) return loaded;
  throw failure ?? new Error("The XML library is still loading.");
}

/** Hears of every change of the library's status; the returned function stops listening. */
export function subscribeXmlLibrary(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function xmlLibraryStatus(): XmlLibraryStatus {
  return status;
}
