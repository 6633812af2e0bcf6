// The two layouts of a request document: the canvas, where the request and the response take
// turns at the focus, and the split, with a separator one drags or moves by key.
import type { ReactNode, RefObject } from "react";
import { useRef } from "react";
import { mergeClassNames } from "@/lib/class-names";
import {
  clampSplit,
  sideBySide,
  SPLIT_DEFAULT,
  SPLIT_MAX,
  SPLIT_MIN,
  splitAfterKey,
  type SplitView,
} from "./request-layout";

export function CanvasLayout({
  requestSide,
  somethingToShow,
  responseFocused,
  composer,
  response,
  onFocusResponse,
}: {
  requestSide: RefObject<HTMLDivElement | null>;
  somethingToShow: boolean;
  responseFocused: boolean;
  composer: ReactNode;
  response: ReactNode;
  onFocusResponse(): void;
}) {
  return (
    <div className="flex h-full min-h-0 flex-col p-ui-2" style={{ gap: "var(--splitter-gutter)" }} data-layout="canvas">
      <section
        ref={requestSide}
        aria-label="Request editor"
        className="flex min-h-0 flex-col"
        style={
          !somethingToShow
            ? { flex: "1 1 auto" }
            : responseFocused
              ? { height: "var(--request-collapsed-height)" }
              : { height: "calc((100% - var(--splitter-gutter)) * var(--request-focus-expanded-ratio))" }
        }
      >
        {composer}
      </section>
      {somethingToShow && (
        <section
          aria-label="Response viewer"
          className={mergeClassNames(
            "relative flex min-h-0 flex-1 flex-col",
            !responseFocused && "opacity-ui-inactive",
          )}
        >
          <div className="flex min-h-0 flex-1 flex-col" inert={!responseFocused || undefined}>
            {response}
          </div>
          {!responseFocused && (
            <button
              type="button"
              aria-label="Focus Response viewer"
              className="absolute inset-0 cursor-pointer bg-transparent"
              onClick={onFocusResponse}
            />
          )}
        </section>
      )}
    </div>
  );
}

export function SplitLayout({
  view,
  ratio,
  onRatioChange,
  first,
  second,
}: {
  view: SplitView;
  ratio: number;
  onRatioChange?: (ratio: number) => void;
  first: ReactNode;
  second: ReactNode;
}) {
  const container = useRef<HTMLDivElement>(null);
  const horizontal = sideBySide(view);
  const fixed = onRatioChange === undefined;
  const startDrag = (event: React.PointerEvent<HTMLDivElement>) => {
    if (fixed || event.button !== 0 || !container.current) return;
    event.preventDefault();
    const box = container.current.getBoundingClientRect();
    const length = horizontal ? box.width : box.height;
    const origin = horizontal ? event.clientX : event.clientY;
    const startRatio = ratio;
    const move = (moveEvent: PointerEvent) => {
      const travel = (horizontal ? moveEvent.clientX : moveEvent.clientY) - origin;
      if (length > 0) onRatioChange(clampSplit(startRatio + (travel / length) * 100));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      ref={container}
      data-layout={view}
      className={mergeClassNames("flex h-full min-h-0 min-w-0", horizontal ? "flex-row" : "flex-col")}
    >
      <div className="min-h-0 min-w-0 overflow-hidden" style={{ flex: `0 0 ${ratio}%` }}>
        {first}
      </div>
      <div
        role="separator"
        aria-orientation={horizontal ? "vertical" : "horizontal"}
        aria-label="Resize Request editor and Response viewer"
        aria-valuenow={Math.round(ratio)}
        aria-valuemin={SPLIT_MIN}
        aria-valuemax={SPLIT_MAX}
        tabIndex={fixed ? undefined : 0}
        onKeyDown={(event) => {
          if (fixed) return;
          const next = splitAfterKey(ratio, event.key, view);
          if (next === null) return;
          event.preventDefault();
          onRatioChange(next);
        }}
        onDoubleClick={() => onRatioChange?.(SPLIT_DEFAULT)}
        onPointerDown={startDrag}
        className={mergeClassNames(
          "ui-focus-ring shrink-0 bg-border-subtle",
          horizontal ? "w-splitter-dot cursor-col-resize" : "h-splitter-dot cursor-row-resize",
        )}
      />
      <div className="min-h-0 min-w-0 flex-1 overflow-hidden">{second}</div>
    </div>
  );
}
