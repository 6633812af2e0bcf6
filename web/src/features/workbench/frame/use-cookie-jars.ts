// The cookie jar and the dynamic-variable session cache that live beside each workspace while the
// page runs. The active workspace's jar is stored back into the workspace after every change.
// The cookie library is fetched beside the workspace load (main.tsx starts both): until it is
// there no jar exists, and a failed fetch is shown with its retry like a failed workspace load.
import { useCallback, useEffect, useRef, useState } from "react";
import { type CookieJarLibrary, loadCookieJars, loadedCookieJars, type WorkspaceCookieJar } from "@/features/requests";
import type { Workspace } from "@/model/workspace";

export function useCookieJars(
  workspace: Workspace | undefined,
  updateWorkspace: (id: string, change: (workspace: Workspace) => Workspace) => void,
) {
  const jars = useRef(new Map<string, WorkspaceCookieJar>());
  const sessionCaches = useRef(new Map<string, Map<string, unknown>>());
  const [library, setLibrary] = useState<CookieJarLibrary | undefined>(loadedCookieJars);
  const [loadError, setLoadError] = useState("");
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (library) return;
    let live = true;
    loadCookieJars().then(
      (module) => {
        if (live) setLibrary(module);
      },
      (error: unknown) => {
        if (live) setLoadError(error instanceof Error ? error.message : String(error));
      },
    );
    return () => {
      live = false;
    };
  }, [library, attempt]);

  /** Fetches the cookie library again after a failure. */
  const retry = useCallback(() => {
    setLoadError("");
    setAttempt((n) => n + 1);
  }, []);

  /** The workspace's jar; the first call fills it from the cookies the workspace stored. */
  const jarOf = useCallback(
    (target: Workspace) => {
      let jar = jars.current.get(target.id);
      if (!jar) {
        if (!library) throw new Error("The cookie library is still loading.");
        jar = new library.WorkspaceCookieJar(target.cookies);
        jars.current.set(target.id, jar);
      }
      return jar;
    },
    [library],
  );

  const sessionCacheOf = useCallback((id: string) => {
    let cache = sessionCaches.current.get(id);
    if (!cache) {
      cache = new Map();
      sessionCaches.current.set(id, cache);
    }
    return cache;
  }, []);

  /** Drops what the page kept for a deleted workspace. */
  const forget = useCallback((id: string) => {
    jars.current.delete(id);
    sessionCaches.current.delete(id);
  }, []);

  const jar = workspace && library ? jarOf(workspace) : undefined;
  const id = workspace?.id;
  // The jar belongs to the workspace id: other changes of the workspace do not renew this.
  useEffect(() => {
    if (!jar || id === undefined) return;
    return jar.subscribe(() =>
      updateWorkspace(id, (w) => ({ ...w, cookies: jar.list() as unknown as Workspace["cookies"] })),
    );
  }, [jar, id, updateWorkspace]);

  return { jar, jarOf, sessionCacheOf, forget, loadError, retry };
}
