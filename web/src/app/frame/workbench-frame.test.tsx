import "fake-indexeddb/auto";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createApplication } from "../create-application";
import { completeApplicationServices, createBrowserPreviewServices } from "../services";

// The whole application over the preview's own storage (an in-memory IndexedDB per test file).
async function openWorkbench() {
  window.history.replaceState(null, "", "/workbench");
  const Application = createApplication({ services: completeApplicationServices(createBrowserPreviewServices()) });
  const view = render(<Application />);
  const region = await screen.findByRole("region", { name: "Workspace" }, { timeout: 10_000 });
  return { view, region };
}

describe("the workbench frame", () => {
  it("shows the loading text first, then the Personal workspace with its blank request", async () => {
    window.history.replaceState(null, "", "/workbench");
    const Application = createApplication({ services: completeApplicationServices(createBrowserPreviewServices()) });
    const { unmount } = render(<Application />);
    expect(screen.getByText("Opening workspace…")).toBeInTheDocument();
    await screen.findByRole("region", { name: "Workspace" }, { timeout: 10_000 });
    expect(screen.getByRole("button", { name: "Select workspace" })).toHaveTextContent("Personal");
    expect(screen.getByRole("tab", { name: /Untitled Request/ })).toHaveAttribute("aria-selected", "true");
    expect(document.getElementById("active-document-panel")).toHaveAttribute(
      "aria-labelledby",
      screen.getByRole("tab", { name: /Untitled Request/ }).id,
    );
    unmount();
  });

  it("resizes the sidebar with the keyboard within 12 to 28 rem, and a secondary button starts no drag", async () => {
    const { view } = await openWorkbench();
    const resizer = screen.getByRole("separator", { name: "Resize sidebar" });
    expect(resizer).toHaveAttribute("aria-valuenow", "15");
    for (let i = 0; i < 20; i += 1) fireEvent.keyDown(resizer, { key: "ArrowRight" });
    expect(resizer).toHaveAttribute("aria-valuenow", "28");
    for (let i = 0; i < 30; i += 1) fireEvent.keyDown(resizer, { key: "ArrowLeft" });
    expect(resizer).toHaveAttribute("aria-valuenow", "12");
    fireEvent.pointerDown(resizer, { button: 2, clientX: 0 });
    fireEvent.pointerMove(resizer, { clientX: 400 });
    expect(resizer).toHaveAttribute("aria-valuenow", "12");
    view.unmount();
  });

  it("closing the blank request removes it and shows the empty state once no tab is open", async () => {
    const { view } = await openWorkbench();
    fireEvent.click(screen.getByRole("button", { name: "Close Untitled Request" }));
    await waitFor(() => expect(screen.queryByRole("tab", { name: /Untitled Request/ })).toBeNull());
    expect(screen.getByRole("region", { name: "Nothing is open" })).toBeInTheDocument();
    fireEvent.click(
      within(screen.getByRole("region", { name: "Nothing is open" })).getByRole("button", { name: "New request" }),
    );
    await screen.findByRole("tab", { name: /Untitled Request/ });
    view.unmount();
  });
});
