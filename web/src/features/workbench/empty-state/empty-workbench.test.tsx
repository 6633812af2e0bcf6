import { createRef } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { EmptyWorkbench } from "./empty-workbench";

function renderEmpty() {
  const props = { onNew: vi.fn(), onPasteCurl: vi.fn(), onPasteCommand: vi.fn() };
  const pasteTargetRef = createRef<HTMLTextAreaElement>();
  render(<EmptyWorkbench {...props} pasteTargetRef={pasteTargetRef} />);
  return { ...props, pasteTargetRef };
}

describe("EmptyWorkbench", () => {
  it("hands a paste into its capture area to the workbench as plain text and stays empty", () => {
    const { onPasteCommand, pasteTargetRef } = renderEmpty();
    const area = screen.getByLabelText("Paste cURL capture");
    expect(pasteTargetRef.current).toBe(area);
    expect(area).toHaveAttribute("tabindex", "-1");
    const data: Record<string, string> = { "text/plain": "curl https://example.test", "text/html": "<b>no</b>" };
    const notPrevented = fireEvent.paste(area, { clipboardData: { getData: (type: string) => data[type] ?? "" } });
    expect(notPrevented).toBe(false);
    expect(onPasteCommand).toHaveBeenCalledWith("curl https://example.test");
    expect((area as HTMLTextAreaElement).value).toBe("");
  });

  it("offers new request and paste, and keeps open recent disabled", () => {
    const { onNew, onPasteCurl } = renderEmpty();
    expect(screen.getByRole("region", { name: "Nothing is open" })).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Yorl" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "New request" }));
    fireEvent.click(screen.getByRole("button", { name: "Paste cURL" }));
    expect(onNew).toHaveBeenCalledTimes(1);
    expect(onPasteCurl).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Open recent" })).toBeDisabled();
  });
});
