import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createWorkspace } from "@/model/workspace";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { SIDEBAR_MAX_REM, SIDEBAR_MIN_REM, useSidebarResize } from "./use-sidebar-resize";

// jsdom has no pointer events; a mouse event carries the button and position the resizer reads.
if (typeof window.PointerEvent === "undefined") {
  class TestPointerEvent extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  window.PointerEvent = TestPointerEvent as unknown as typeof PointerEvent;
}

function Resizer() {
  const { frame } = useFakeFrame(storeWith(createWorkspace("W", "w")));
  const resize = useSidebarResize(frame.workspace, frame.editActive);
  const stored = activeWorkspaceOf(frame.store)?.ui.sidebarWidth;
  return (
    <div>
      <div {...resize.separator} />
      <output data-testid="stored">{stored}</output>
      <output data-testid="resizing">{String(resize.resizing)}</output>
    </div>
  );
}

describe("sidebar resize", () => {
  it("moves a rem per arrow key within the bounds and stores the width in the workspace", () => {
    render(<Resizer />);
    const separator = screen.getByRole("separator", { name: "Resize sidebar" });
    const start = Number(separator.getAttribute("aria-valuenow"));
    fireEvent.keyDown(separator, { key: "ArrowRight" });
    expect(screen.getByTestId("stored")).toHaveTextContent(String(start + 1));
    fireEvent.keyDown(separator, { key: "ArrowDown" });
    expect(screen.getByTestId("stored")).toHaveTextContent(String(start + 1));
    for (let i = 0; i < 40; i += 1) fireEvent.keyDown(separator, { key: "ArrowRight" });
    expect(separator).toHaveAttribute("aria-valuenow", String(SIDEBAR_MAX_REM));
    for (let i = 0; i < 40; i += 1) fireEvent.keyDown(separator, { key: "ArrowLeft" });
    expect(separator).toHaveAttribute("aria-valuenow", String(SIDEBAR_MIN_REM));
  });

  it("drags with the primary button only, in rems of the root font size, and stops on release", () => {
    render(<Resizer />);
    const separator = screen.getByRole("separator", { name: "Resize sidebar" });
    const start = Number(separator.getAttribute("aria-valuenow"));
    fireEvent.pointerDown(separator, { button: 2, clientX: 0 });
    fireEvent.pointerMove(separator, { clientX: 64 });
    expect(separator).toHaveAttribute("aria-valuenow", String(start));
    fireEvent.pointerDown(separator, { button: 0, clientX: 100 });
    expect(screen.getByTestId("resizing")).toHaveTextContent("true");
    fireEvent.pointerMove(separator, { clientX: 132 });
    expect(separator).toHaveAttribute("aria-valuenow", String(start + 2));
    fireEvent.pointerUp(separator, { clientX: 132 });
    expect(screen.getByTestId("resizing")).toHaveTextContent("false");
    fireEvent.pointerMove(separator, { clientX: 300 });
    expect(separator).toHaveAttribute("aria-valuenow", String(start + 2));
  });
});
