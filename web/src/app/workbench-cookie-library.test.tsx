import "fake-indexeddb/auto";
import { fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { createApplication } from "./create-application";
import { completeApplicationServices, createBrowserPreviewServices } from "./services";

// The cookie jar module arrives apart from the start script; this stands for its fetch failing
// (a missing or unreadable chunk) until the network comes back.
const chunk = vi.hoisted(() => ({ available: false }));
vi.mock("@/engine/http/cookie-jar", async (importOriginal) => {
  if (!chunk.available) throw new Error("Importing a module script failed.");
  return importOriginal();
});

describe("the workbench without its cookie library", () => {
  it("opens without it, tells its failed fetch where cookies are shown, and fetches it again there", async () => {
    window.history.replaceState(null, "", "/workbench");
    const Application = createApplication({ services: completeApplicationServices(createBrowserPreviewServices()) });
    const view = render(<Application />);
    await screen.findByRole("region", { name: "Workspace" }, { timeout: 10_000 });
    expect(screen.getByRole("button", { name: "Select workspace" })).toHaveTextContent("Personal");

    fireEvent.click(screen.getByRole("button", { name: /^Cookies/ }));
    const alert = await screen.findByRole("alert", {}, { timeout: 10_000 });
    // The sentence names what failed and carries the fetch's own reason after it.
    expect(alert).toHaveTextContent(/^The cookie library could not be loaded: \S/);

    // Showing the cookies again, once the chunk can be fetched, fetches it again.
    chunk.available = true;
    fireEvent.click(screen.getByRole("tab", { name: /Untitled Request/ }));
    fireEvent.click(screen.getByRole("button", { name: /^Cookies/ }));
    await screen.findByRole("region", { name: "Workspace cookie jar" }, { timeout: 10_000 });
    expect(screen.queryByRole("alert")).toBeNull();
    view.unmount();
  });
});
