// The cookie library and its public-suffix list are a large part of the page and a noticeable
// part of its start, and nothing needs them before the workbench is shown: they are fetched once
// it has been painted, and shared by the jars and by sending.
import type * as CookieJarModule from "./cookie-jar";

export type CookieJarLibrary = typeof CookieJarModule;

let pending: Promise<CookieJarLibrary> | undefined;
let loaded: CookieJarLibrary | undefined;

function failure(error: unknown): Error {
  const reason = error instanceof Error ? error.message : String(error);
  return new Error(`The cookie library could not be loaded: ${reason}`, { cause: error });
}

/** The cookie jar module, fetched once; a failed fetch is tried again on the next call. */
export function loadCookieJars(): Promise<CookieJarLibrary> {
  pending ??= import("./cookie-jar").then(
    (module) => (loaded = module),
    (error: unknown) => {
      pending = undefined;
      throw failure(error);
    },
  );
  return pending;
}

/** The module when it has already arrived, so a later mount builds its jar without waiting. */
export function loadedCookieJars(): CookieJarLibrary | undefined {
  return loaded;
}

type PublicSuffixOf = (host: string) => string | undefined;

let suffixes: Promise<PublicSuffixOf> | undefined;

/** The registrable domain of a host by the public-suffix list, fetched on the first send. */
export function loadPublicSuffix(): Promise<PublicSuffixOf> {
  suffixes ??= import("tough-cookie").then(
    ({ getPublicSuffix }) =>
      (host: string) =>
        getPublicSuffix(host, { allowSpecialUseDomain: true, ignoreError: true }) ?? undefined,
    (error: unknown) => {
      suffixes = undefined;
      throw failure(error);
    },
  );
  return suffixes;
}
