import "fake-indexeddb/auto";
import { fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { createApplication } from "./create-application";
import { completeApplicationServices, createBrowserPreviewServices } from "./services";

// The cookie jar module arrives apart from the start script; this stands for its fetch failing
// (a missing or unreadable chunk) until the network comes back.
const chunk = vi.hoisted(() => ({ available: false }));
vi.mock("@/features/requests/cookie-jar", async (importOriginal) => {
  if (!chunk.available) throw new Error("Importing a module script failed.");
  return importOriginal();
});

describe("the workbench without its cookie library", () => {
  it("shows the failed fetch with a retry instead of a blank frame, and opens once the library arrives", async () => {
    window.history.replaceState(null, "", "/workbench");
    const Application = createApplication({ services: completeApplicationServices(createBrowserPreviewServices()) });
    const view = render(<Application />);
    const alert = await screen.findByTestId("load-error", {}, { timeout: 10_000 });
    // The sentence names what failed and carries the fetch's own reason after it.
    expect(alert).toHaveTextContent(/^The cookie library could not be loaded: \S/);
    chunk.available = true;
    fireEvent.click(screen.getByRole("button", { name: "Retry loading workspaces" }));
    await screen.findByRole("region", { name: "Workspace" }, { timeout: 10_000 });
    expect(screen.queryByTestId("load-error")).toBeNull();
    expect(screen.getByRole("button", { name: "Select workspace" })).toHaveTextContent("Personal");
    view.unmount();
  });
});
