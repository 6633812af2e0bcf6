import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider, useToast, type ToastApi } from "./toast";

let api: ToastApi;
function Capture() {
  const toast = useToast();
  useEffect(() => {
    api = toast;
  }, [toast]);
  return null;
}

const mount = () =>
  render(
    <ToastProvider>
      <Capture />
    </ToastProvider>,
  );

const titles = () =>
  Array.from(screen.getByLabelText("Notifications").querySelectorAll("h2")).map((h) => h.textContent);

const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });
const notify = (...args: Parameters<ToastApi["notify"]>) => {
  let id = "";
  act(() => {
    id = api.notify(...args);
  });
  return id;
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("notifications", () => {
  it("shows three at a time, in arrival order, and moves the next up when one leaves", () => {
    mount();
    for (const title of ["One", "Two", "Three", "Four"]) notify({ title, duration: 0 });
    expect(titles()).toEqual(["One", "Two", "Three"]);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss Two" }));
    expect(titles()).toEqual(["One", "Three", "Four"]);
  });

  it.each([
    { variant: "info" as const, duration: undefined, closesAt: 5000 },
    { variant: undefined, duration: undefined, closesAt: 5000 },
    { variant: "success" as const, duration: 1200, closesAt: 1200 },
    { variant: "success" as const, duration: 0, closesAt: null },
    { variant: "warning" as const, duration: undefined, closesAt: null },
    { variant: "error" as const, duration: undefined, closesAt: null },
    { variant: "error" as const, duration: 3000, closesAt: 3000 },
  ])("a $variant card with duration $duration closes at $closesAt", ({ variant, duration, closesAt }) => {
    mount();
    const onClose = vi.fn();
    notify({ title: "Saved", variant, duration, onClose });
    if (closesAt === null) {
      advance(60_000);
      expect(titles()).toEqual(["Saved"]);
      expect(onClose).not.toHaveBeenCalled();
      return;
    }
    advance(closesAt - 1);
    expect(titles()).toEqual(["Saved"]);
    advance(1);
    expect(titles()).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("pauses while hovered and goes on with the time that was left", () => {
    mount();
    notify({ title: "Copied" });
    advance(4000);
    const card = screen.getByRole("status");
    fireEvent.mouseEnter(card);
    advance(10_000);
    expect(titles()).toEqual(["Copied"]);
    fireEvent.mouseLeave(card);
    advance(999);
    expect(titles()).toEqual(["Copied"]);
    advance(1);
    expect(titles()).toEqual([]);
  });

  it("pauses while focus is inside, also when focus moves between its buttons", () => {
    mount();
    notify({
      title: "Update ready",
      actions: (
        <>
          <button>Restart</button>
          <button>Later</button>
        </>
      ),
    });
    const outside = document.createElement("button");
    document.body.append(outside);
    const restart = screen.getByRole("button", { name: "Restart" });
    const later = screen.getByRole("button", { name: "Later" });
    advance(1000);
    act(() => restart.focus());
    advance(20_000);
    act(() => later.focus());
    advance(20_000);
    expect(titles()).toEqual(["Update ready"]);
    act(() => outside.focus());
    advance(3999);
    expect(titles()).toEqual(["Update ready"]);
    advance(1);
    expect(titles()).toEqual([]);
    outside.remove();
  });

  it("replaces a card in place: new text restarts the countdown, the same text keeps it", () => {
    mount();
    notify({ id: "first", title: "First" });
    notify({ id: "save", title: "Saving", duration: 5000 });
    advance(3000);
    notify({ id: "save", title: "Saving", duration: 5000 });
    expect(titles()).toEqual(["First", "Saving"]);
    advance(2000);
    expect(titles()).toEqual([]);

    notify({ id: "first", title: "First" });
    notify({ id: "save", title: "Saving", duration: 5000 });
    advance(3000);
    notify({ id: "save", title: "Could not save", duration: 5000 });
    advance(2000);
    expect(titles()).toEqual(["Could not save"]);
    advance(3000);
    expect(titles()).toEqual([]);
  });

  it("treats a newly built body as new text", () => {
    mount();
    notify({ id: "x", title: "Import", description: <p>1 of 3</p> });
    advance(4000);
    notify({ id: "x", title: "Import", description: <p>1 of 3</p> });
    advance(4000);
    expect(titles()).toEqual(["Import"]);
    advance(1000);
    expect(titles()).toEqual([]);
  });

  it("starts a waiting card's countdown only when it is shown", () => {
    mount();
    for (const title of ["A", "B", "C"]) notify({ title, duration: 0 });
    notify({ title: "Late", duration: 2000 });
    advance(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss A" }));
    expect(titles()).toEqual(["B", "C", "Late"]);
    advance(1999);
    expect(titles()).toContain("Late");
    advance(1);
    expect(titles()).toEqual(["B", "C"]);
  });

  it("dismiss by a caller removes without calling onClose; the card's own close calls it", () => {
    mount();
    const onClose = vi.fn();
    const id = notify({ title: "Offline", variant: "warning", onClose });
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    act(() => api.dismiss("no-such-id"));
    expect(titles()).toEqual(["Offline"]);
    act(() => api.dismiss(id));
    expect(titles()).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();

    notify({ id: "again", title: "Offline", variant: "warning", onClose });
    fireEvent.click(screen.getByRole("button", { name: "Dismiss Offline" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("announces errors assertively and the rest politely", () => {
    mount();
    notify({ title: "Could not save workspace", variant: "error" });
    notify({ title: "Saved", variant: "success" });
    expect(screen.getByRole("alert")).toHaveAttribute("aria-live", "assertive");
    expect(screen.getByRole("alert")).toHaveClass("ui-notification-error");
    expect(screen.getByRole("status")).toHaveAttribute("aria-live", "polite");
  });

  it("refuses to work outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Capture />)).toThrow("ToastProvider is required");
  });
});
