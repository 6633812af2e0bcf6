import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { Tooltip } from "./tooltip";

function Labelled({ delay = 0 }: { delay?: number }) {
  return (
    <>
      <Tooltip content="Send the request" delay={delay}>
        <button type="button">Send</button>
      </Tooltip>
      <button type="button">Other</button>
    </>
  );
}

describe("Tooltip", () => {
  it("shows at once for the keyboard's focus, describes its trigger, and closes on Escape and on blur", async () => {
    const user = userEvent.setup();
    render(<Labelled delay={10_000} />);
    const send = screen.getByRole("button", { name: "Send" });
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(send).not.toHaveAttribute("aria-describedby");

    await user.tab();
    const tooltip = await screen.findByRole("tooltip");
    expect(tooltip).toHaveTextContent("Send the request");
    expect(send).toHaveAttribute("aria-describedby", tooltip.id);

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(send).not.toHaveAttribute("aria-describedby");

    fireEvent.focus(send);
    expect(await screen.findByRole("tooltip")).toBeInTheDocument();
    await user.tab();
    expect(screen.getByRole("button", { name: "Other" })).toHaveFocus();
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("waits for the pointer to rest, and neither a press nor the focus it gives opens it", async () => {
    const user = userEvent.setup();
    render(<Labelled delay={200} />);
    const send = screen.getByRole("button", { name: "Send" });
    const hoveredAt = performance.now();
    await user.hover(send);
    // Closed until the delay has passed; a loaded machine may spend longer than that on the
    // hover itself, and then there is nothing left to see before it opens.
    if (performance.now() - hoveredAt < 150) expect(screen.queryByRole("tooltip")).toBeNull();
    expect(await screen.findByRole("tooltip")).toHaveTextContent("Send the request");

    await user.click(send);
    expect(send).toHaveFocus();
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(screen.queryByRole("tooltip")).toBeNull();

    await user.unhover(send);
    await user.hover(send);
    expect(await screen.findByRole("tooltip")).toBeInTheDocument();
  });
});
