// A field's text held while it is typed and handed on once typing pauses, or at once when
// anything else happens: the connection's endpoint is part of its cache identity and of the
// workspace, and handing on every keystroke made the whole workbench follow each one, which
// with a large schema open let keys pile up behind the page and be lost to the next action.
import { useCallback, useEffect, useRef, useState } from "react";

/** How long typing pauses before the held text is handed on. */
export const HELD_TEXT_QUIET_MS = 300;

export interface HeldText {
  /** What the field shows: the held text while there is one, else the stored value. */
  text: string;
  change(text: string): void;
  /** Hands the held text on now; nothing when none is held. Call before any action that reads the value. */
  flush(): void;
}

export function useHeldText(value: string, commit: (text: string) => void): HeldText {
  const [held, setHeld] = useState<string | null>(null);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const commitRef = useRef(commit);
  commitRef.current = commit;

  const flush = useCallback(() => {
    clearTimeout(timer.current);
    const text = pending.current;
    if (text === null) return;
    pending.current = null;
    commitRef.current(text);
    setHeld(null);
  }, []);

  const change = useCallback(
    (text: string) => {
      pending.current = text;
      setHeld(text);
      clearTimeout(timer.current);
      timer.current = setTimeout(flush, HELD_TEXT_QUIET_MS);
    },
    [flush],
  );

  // A field that goes away (its dialog closed by a shortcut, its tab closed) keeps what it shows.
  useEffect(() => flush, [flush]);

  return { text: held ?? value, change, flush };
}
