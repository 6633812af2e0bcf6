import { useCallback, type ForwardedRef, type RefObject } from "react";

/**
 * A ref callback for an element that a component keeps a ref of its own to and also hands to the
 * ref its caller forwarded.
 */
export function useSharedRef<T>(own: RefObject<T | null>, forwarded: ForwardedRef<T>): (node: T | null) => void {
  return useCallback(
    (node: T | null) => {
      own.current = node;
      if (typeof forwarded === "function") forwarded(node);
      else if (forwarded) forwarded.current = node;
    },
    [own, forwarded],
  );
}
