// The cookie jar and the dynamic-variable session cache that live beside each workspace while the
// page runs. The active workspace's jar is stored back into the workspace after every change.
// A jar exists from the first frame; its cookie library arrives after it (see WorkspaceCookieJar).
import { useCallback, useEffect, useRef } from "react";
import { WorkspaceCookieJar } from "@/engine";
import type { Workspace } from "@/model/workspace";

export function useCookieJars(
  workspace: Workspace | undefined,
  updateWorkspace: (id: string, change: (workspace: Workspace) => Workspace) => void,
) {
  const jars = useRef(new Map<string, WorkspaceCookieJar>());
  const sessionCaches = useRef(new Map<string, Map<string, unknown>>());

  /** The workspace's jar; the first call fills it from the cookies the workspace stored. */
  const jarOf = useCallback((target: Workspace) => {
    let jar = jars.current.get(target.id);
    if (!jar) {
      jar = new WorkspaceCookieJar(target.cookies);
      jars.current.set(target.id, jar);
    }
    return jar;
  }, []);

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

  const jar = workspace ? jarOf(workspace) : undefined;
  const id = workspace?.id;
  // The jar belongs to the workspace id: other changes of the workspace do not renew this.
  useEffect(() => {
    if (!jar || id === undefined) return;
    return jar.subscribe(() =>
      updateWorkspace(id, (w) => ({ ...w, cookies: jar.list() as unknown as Workspace["cookies"] })),
    );
  }, [jar, id, updateWorkspace]);

  return { jar, jarOf, sessionCacheOf, forget };
}
