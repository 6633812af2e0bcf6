// The JSON and XML grammars of the editors, fetched the first time an editor shows that language.
// Until a grammar arrives the editor shows plain text; once it has arrived, every editor gets it
// at once. Each grammar is built once and shared: an extension value may serve many editors.
import type { Extension } from "@codemirror/state";
import { useEffect, useState } from "react";

export type LoadableLanguage = "json" | "xml";

const LOADERS: Readonly<Record<LoadableLanguage, () => Promise<Extension>>> = {
  json: () => import("@codemirror/lang-json").then((module) => module.json()),
  xml: () => import("@codemirror/lang-xml").then((module) => module.xml()),
};

const PLAIN: Extension = [];
const loaded = new Map<LoadableLanguage, Extension>();
const pending = new Map<LoadableLanguage, Promise<Extension>>();

/** The grammar, fetched once; a failed fetch is not kept, so the next editor asks again. */
export function loadCodeLanguage(language: LoadableLanguage): Promise<Extension> {
  const known = pending.get(language);
  if (known) return known;
  const next = LOADERS[language]().then(
    (extension) => {
      loaded.set(language, extension);
      return extension;
    },
    (failure: unknown) => {
      pending.delete(language);
      throw failure;
    },
  );
  pending.set(language, next);
  return next;
}

/** The grammar of `language` once it is here, an empty extension before that and for none. */
export function useCodeLanguage(language: LoadableLanguage | null): Extension {
  const [, setArrived] = useState(0);
  const ready = language === null ? undefined : loaded.get(language);
  useEffect(() => {
    if (language === null || loaded.has(language)) return;
    let current = true;
    // A grammar that cannot be fetched leaves the text plain: the editor still works.
    loadCodeLanguage(language).then(
      () => {
        if (current) setArrived((count) => count + 1);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [language]);
  return ready ?? PLAIN;
}
