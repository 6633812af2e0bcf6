// What the large response viewer shows: the stored body, a formatted copy or a query result (in
// the store, or small enough to be held in the page), in one of the view modes. A filter keeps
// what was shown before it, so that a failed or cleared filter brings that back; everything a
// result holds in the store is released once nothing shows it.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApplicationServices } from "@/services";
import { errorMessage } from "@/lib/errors";
import { CONTENT_OPERATION_RESULT_SCHEMA, type ResponseContentRef } from "@/model/response-contracts";
import { inlineOperationText, type LargeViewMode } from "./large-viewer-model";
import { isAbortError } from "./reading";
import type { QueryLanguage } from "@/engine";
import type { LargePosition } from "./use-large-position";

/** A body or result the viewer shows, with the label and mode it is shown in. */
export interface ShownResult {
  reference: ResponseContentRef | undefined;
  inline: string | undefined;
  label: string;
  mode: LargeViewMode;
}

type ResponseContent = ApplicationServices["responseContent"];

export function useShownResult(
  responseContent: ResponseContent,
  body: ResponseContentRef,
  initialMode: LargeViewMode,
  position: Pick<LargePosition, "load">,
  /** Called when an operation starts, so that the failure of an earlier load no longer shows. */
  onOperationStart: () => void,
) {
  const { load } = position;
  const [mode, setMode] = useState<LargeViewMode>(initialMode);
  const [label, setLabel] = useState("Raw");
  const [derived, setDerived] = useState<ResponseContentRef | undefined>(undefined);
  const [inline, setInline] = useState<string | undefined>(undefined);
  // The failure of a format or query: it outlives the load that shows the body again.
  const [operationError, setOperationError] = useState("");
  const [busy, setBusy] = useState(false);
  const operation = useRef<AbortController | null>(null);
  const busyRef = useRef(false);
  const derivedRef = useRef<ResponseContentRef | undefined>(undefined);
  const unfiltered = useRef<ShownResult | undefined>(undefined);
  // What is shown now, for an operation that finishes after the render that started it.
  const shownRef = useRef<ShownResult>({ reference: derived, inline, label, mode });
  shownRef.current = { reference: derived, inline, label, mode };

  const release = useCallback(
    (reference: ResponseContentRef | undefined) => {
      if (reference) responseContent.release(reference).catch(() => {});
    },
    [responseContent],
  );

  const replaceDerived = useCallback(
    (next: ResponseContentRef | undefined) => {
      if (derivedRef.current && derivedRef.current.id !== next?.id) release(derivedRef.current);
      derivedRef.current = next;
      setDerived(next);
    },
    [release],
  );

  const dropUnfiltered = useCallback(() => {
    release(unfiltered.current?.reference);
    unfiltered.current = undefined;
  }, [release]);

  const show = useCallback(
    (next: ShownResult) => {
      replaceDerived(next.reference);
      setInline(next.inline);
      setLabel(next.label);
      setMode(next.mode);
      load(0);
    },
    [replaceDerived, load],
  );

  /** Shows again what was shown before the filter; false when no filter is shown. */
  const removeFilter = useCallback(() => {
    const previous = unfiltered.current;
    if (!previous) return false;
    unfiltered.current = undefined;
    show(previous);
    return true;
  }, [show]);

  // Leaving the viewer aborts what still runs and gives a derived body back to the store.
  useEffect(
    () => () => {
      operation.current?.abort();
      operation.current = null;
      busyRef.current = false;
      release(derivedRef.current);
      derivedRef.current = undefined;
      release(unfiltered.current?.reference);
      unfiltered.current = undefined;
    },
    [release],
  );

  const chooseMode = useCallback(
    (next: LargeViewMode) => {
      operation.current?.abort();
      busyRef.current = false;
      setBusy(false);
      dropUnfiltered();
      setOperationError("");
      show({ reference: undefined, inline: undefined, label: "Raw", mode: next });
    },
    [dropUnfiltered, show],
  );

  const runOperation = useCallback(
    async (kind: "format" | "query", resultLabel: string, request: Record<string, unknown>) => {
      // A query asked for while another operation runs replaces it: the answer on its way is for
      // an expression the user has moved on from, and dropping the new one would leave that
      // answer (or an older refusal) on screen as if it were the new query's. A second format
      // while one runs is the same request again and is ignored.
      if (busyRef.current && kind === "format") return;
      operation.current?.abort();
      const controller = new AbortController();
      operation.current = controller;
      busyRef.current = true;
      setBusy(true);
      onOperationStart();
      setOperationError("");
      try {
        const answer =
          kind === "format"
            ? await responseContent.format(body, request, controller.signal)
            : await responseContent.query(body, request, controller.signal);
        const result = CONTENT_OPERATION_RESULT_SCHEMA.parse(answer);
        if (controller.signal.aborted) {
          if (result.kind === "content") release(result.reference);
          return;
        }
        if (kind === "format") dropUnfiltered();
        else if (!unfiltered.current) {
          // The body shown now is kept (not released) so that the filter can be taken back.
          unfiltered.current = { ...shownRef.current, reference: derivedRef.current };
          derivedRef.current = undefined;
        }
        const reference = result.kind === "content" ? result.reference : undefined;
        show({ reference, inline: inlineOperationText(result), label: resultLabel, mode: "pretty" });
      } catch (failure) {
        if (controller.signal.aborted || isAbortError(failure)) return;
        // A failed filter leaves no earlier filter's result behind: the body comes back.
        if (kind === "query") removeFilter();
        setOperationError(errorMessage(failure, String(failure)));
      } finally {
        if (operation.current === controller) {
          busyRef.current = false;
          setBusy(false);
        }
      }
    },
    [body, dropUnfiltered, onOperationStart, release, removeFilter, responseContent, show],
  );

  const format = useCallback(
    (syntax: string | undefined) => {
      if (syntax) void runOperation("format", "Pretty", { syntax, indent: 2 });
    },
    [runOperation],
  );

  const query = (expression: string, language: QueryLanguage, resultLabel = "Filtered") => {
    if (expression.trim() === "") return;
    void runOperation("query", resultLabel, { language, expression });
  };

  /** Clearing the filter's expression shows the body again. */
  const clearFilter = () => {
    if (!busyRef.current && removeFilter()) setOperationError("");
  };

  return { mode, label, derived, inline, operationError, busy, chooseMode, format, query, clearFilter };
}

export type ShownResultModel = ReturnType<typeof useShownResult>;
