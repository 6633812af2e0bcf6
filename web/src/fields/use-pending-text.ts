// A text field of the request that keeps what is typed to itself until the typing pauses: each
// keystroke then redraws the field, not the whole window. Drawing the window for every key took
// longer than a fast typist's keys come, and the web view sends pointer presses past keys still
// queued for the page: a click on a section tab arrived before the URL's last keys, which then
// went to the tab. The held text is written into the request when the typing pauses, when the
// field loses focus, when a shortcut or Enter is pressed in it (before the workbench sees the
// key), when the field goes away, and whenever anything acts on the request (lib/pending-edits:
// a click or a shortcut anywhere, a send, a switch of section, the request code, the window's close).
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { holdPendingEdit, onTypingPause } from "@/lib/pending-edits";

/** How long the typing must pause before the held text is written. */
export const TYPING_PAUSE_MS = 250;

export interface PendingText {
  /** What the field shows: the held text, else the request's. */
  text: string;
  /** A keystroke's text, held until the typing pauses. */
  change(text: string): void;
  /** Writes the held text into the request now. */
  flush(): void;
  /** Forgets the held text: the request is being replaced. */
  drop(): void;
  /** The field's own moments to write: leaving it, and a shortcut or Enter pressed in it. */
  onBlur(): void;
  onKeyDown(event: KeyboardEvent): void;
}

/**
 * With `hold` false every keystroke is written at once, as fields that redraw little want it.
 * With `redraw` false a keystroke draws nothing at all: for an editor that keeps its own text
 * (the code editor), which is shown the held text only once it is written.
 */
export function usePendingText(value: string, write: (text: string) => void, hold = true, redraw = true): PendingText {
  const [held, setHeld] = useState<string | null>(null);
  const heldText = useRef<string | null>(null);
  const latestWrite = useRef(write);
  latestWrite.current = write;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const release = useRef<(() => void) | null>(null);

  /** Ends the hold and answers its text, or null when nothing was held. */
  const take = useCallback((): string | null => {
    clearTimeout(timer.current);
    timer.current = undefined;
    release.current?.();
    release.current = null;
    const text = heldText.current;
    heldText.current = null;
    return text;
  }, []);

  const flush = useCallback(() => {
    const text = take();
    if (text === null) return;
    latestWrite.current(text);
    setHeld(null);
  }, [take]);

  const drop = useCallback(() => {
    if (take() !== null) setHeld(null);
  }, [take]);

  const change = useCallback(
    (text: string) => {
      if (!hold) {
        latestWrite.current(text);
        return;
      }
      heldText.current = text;
      if (redraw) setHeld(text);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => onTypingPause(flush), TYPING_PAUSE_MS);
      // An action elsewhere reads the request right after asking for this: it is drawn at once.
      release.current ??= holdPendingEdit(() => flushSync(flush));
    },
    [flush, hold, redraw],
  );

  // A field that goes away (its tab closed, its row deleted) writes what it held.
  useEffect(() => flush, [flush]);

  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      if (event.key === "Enter" || event.ctrlKey || event.metaKey || event.altKey) flush();
    },
    [flush],
  );

  return { text: held ?? value, change, flush, drop, onBlur: flush, onKeyDown };
}
