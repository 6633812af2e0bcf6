// Where the large response viewer reads from: the byte offset of the page or window shown,
// whether the next page is appended to the rows kept or replaces them, and the failure of the
// latest read.
import { useCallback, useRef, useState } from "react";

export function useLargePosition() {
  const [offset, setOffset] = useState(0);
  // A new load of the same offset (another body, mode or result shown there) counts up.
  const [reload, setReload] = useState(0);
  const appendNext = useRef(false);
  const [error, setError] = useState("");
  const clearError = useCallback(() => setError(""), []);

  /** Loads the page at the offset; `append` keeps the rows shown above it. */
  const load = useCallback((at: number, append = false) => {
    appendNext.current = append;
    setOffset(at);
    setReload((n) => n + 1);
  }, []);

  return { offset, reload, appendNext, load, error, setError, clearError };
}

export type LargePosition = ReturnType<typeof useLargePosition>;
