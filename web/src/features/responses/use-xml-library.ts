import { useEffect, useSyncExternalStore } from "react";
import { loadXmlLibrary, subscribeXmlLibrary, xmlLibraryStatus, type XmlLibraryStatus } from "@/engine";

/**
 * Where the XML library stands, fetching it when `wanted` and not fetched yet. A failed fetch is
 * not retried from here (a view that re-renders would ask without end); any later load that
 * succeeds, such as an editor's "Try again", turns every caller ready.
 */
export function useXmlLibrary(wanted: boolean): XmlLibraryStatus {
  const current = useSyncExternalStore(subscribeXmlLibrary, xmlLibraryStatus);
  useEffect(() => {
    // The failure is told through the status this hook returns.
    if (wanted && current === "idle") loadXmlLibrary().catch(() => undefined);
  }, [wanted, current]);
  return current;
}
