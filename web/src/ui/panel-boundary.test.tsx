import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { vi } from "vitest";
import { PANEL_FAILED, PanelBoundary } from "./panel-boundary";

describe("PanelBoundary", () => {
  it("keeps a fault in its panel: the panel says so, the one beside it stays, and Try again draws it anew", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Expiry() {
      // What a token's lifetime of 1e13 seconds once did to the panel showing it.
      const at = broken ? 8.64e15 + 1 : Date.UTC(2030, 0, 1);
      return <p>Expires {new Date(at).toISOString()}</p>;
    }
    render(
      <div>
        <PanelBoundary>
          <Expiry />
        </PanelBoundary>
        <PanelBoundary>
          <p>Sidebar</p>
        </PanelBoundary>
      </div>,
    );
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent(PANEL_FAILED);
    expect(alert).toHaveTextContent("Invalid time value");
    expect(screen.getByText("Sidebar")).toBeInTheDocument();

    broken = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("Expires 2030-01-01T00:00:00.000Z")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    quiet.mockRestore();
  });

  it("repeats at most the start of a long message, on one line", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    function Loud(): never {
      throw new Error(`first line\n${"x".repeat(5_000)}`);
    }
    render(
      <PanelBoundary>
        <Loud />
      </PanelBoundary>,
    );
    const detail = screen.getByText(/^first line x+…$/);
    expect(detail.textContent.length).toBeLessThanOrEqual(161);
    quiet.mockRestore();
  });
});
