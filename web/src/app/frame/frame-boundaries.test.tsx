// A fault in one part of the frame stays in that part: the header, the tab strip, the dialogs,
// the release notes and the update notice each say so in their place and draw again on Try
// again, while the rest of the window goes on. The whole application over the preview's own
// storage, with one part made to throw.
import "fake-indexeddb/auto";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createApplication } from "../create-application";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { completeApplicationServices, createBrowserPreviewServices } from "../services";
import { SEEN_VERSION_KEY, UPDATE_NOTICE_FAILED, type UpdateHandle, type UpdaterAdapter } from "../updates";
import { DIALOG_FAILED, HEADER_FAILED, RELEASE_NOTES_FAILED, TABS_FAILED } from "./workbench-frame";

fillDomGaps();

type Part = "header" | "tabs" | "dialogs" | "release-notes" | "toast-notes";

const broken = vi.hoisted(() => ({ part: null as string | null }));

/** The component as it is, but throwing while `part` is the broken one. */
function throwingWhen<P extends object>(part: Part, Inner: ComponentType<P>, when: (props: P) => boolean = () => true) {
  return function Throwing(props: P) {
    if (broken.part === part && when(props)) throw new Error(`${part} failed to render`);
    return <Inner {...props} />;
  };
}

vi.mock("@/features/workbench", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/features/workbench")>();
  return { ...original, WorkspaceHeader: throwingWhen("header", original.WorkspaceHeader) };
});
vi.mock("./workbench-tab-strip", async (importOriginal) => {
  const original = await importOriginal<typeof import("./workbench-tab-strip")>();
  return { ...original, WorkbenchTabStrip: throwingWhen("tabs", original.WorkbenchTabStrip) };
});
vi.mock("./workbench-dialogs", async (importOriginal) => {
  const original = await importOriginal<typeof import("./workbench-dialogs")>();
  return {
    ...original,
    WorkbenchDialogs: throwingWhen("dialogs", original.WorkbenchDialogs, (props) => props.dialog !== null),
  };
});
// The release notes' Markdown, on the release-notes page and in the update notice.
vi.mock("../updates/release-markdown", async (importOriginal) => {
  const original = await importOriginal<typeof import("../updates/release-markdown")>();
  const onPage = throwingWhen("release-notes", original.ReleaseMarkdown, (props) => props.page === true);
  return {
    ReleaseMarkdown: throwingWhen("toast-notes", onPage, (props) => props.page !== true),
  };
});

function offeringUpdate(): UpdaterAdapter {
  const handle: UpdateHandle = {
    version: "0.3.0",
    notes: "### Fixed\n- A thing",
    download: async () => {},
    install: async () => {},
    close: async () => {},
  };
  return { check: async () => handle, restart: async () => {} };
}

async function openWorkbench(updater?: UpdaterAdapter) {
  window.history.replaceState(null, "", "/workbench");
  const Application = createApplication({
    services: completeApplicationServices(createBrowserPreviewServices()),
    updater,
  });
  const view = render(<Application />);
  const region = await screen.findByRole("region", { name: "Workspace" }, { timeout: 10_000 });
  return { view, region };
}

afterEach(() => {
  broken.part = null;
  window.localStorage.clear();
});

describe("the frame's boundaries", () => {
  it.each([
    ["the header", "header", HEADER_FAILED, () => screen.getByRole("tab", { name: /Untitled Request/ })],
    ["the tab strip", "tabs", TABS_FAILED, () => screen.getByRole("button", { name: "Select workspace" })],
  ] as const)("a fault in %s stays there, and Try again draws it anew", async (_name, part, sentence, stays) => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.part = part;
    const { view, region } = await openWorkbench();
    const alert = within(region).getByRole("alert");
    expect(alert).toHaveTextContent(sentence);
    expect(alert).toHaveTextContent(`${part} failed to render`);
    expect(stays()).toBeInTheDocument();
    expect(document.getElementById("active-document-panel")).toBeInTheDocument();

    broken.part = null;
    fireEvent.click(within(alert).getByRole("button", { name: "Try again" }));
    expect(screen.queryByText(sentence)).toBeNull();
    expect(screen.getByRole("button", { name: "Select workspace" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: /Untitled Request/ })).toBeInTheDocument();
    view.unmount();
    quiet.mockRestore();
  });

  it("a fault in a dialog stays there: Close puts it away, and the next dialog opens afresh", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.part = "dialogs";
    const { view } = await openWorkbench();
    fireEvent.click(screen.getByRole("button", { name: "Open command palette" }));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(DIALOG_FAILED);
    expect(screen.getByRole("tab", { name: /Untitled Request/ })).toBeInTheDocument();
    expect(within(alert).getByRole("button", { name: "Try again" })).toBeInTheDocument();
    fireEvent.click(within(alert).getByRole("button", { name: "Close" }));
    expect(screen.queryByText(DIALOG_FAILED)).toBeNull();

    broken.part = null;
    fireEvent.click(screen.getByRole("button", { name: "Open command palette" }));
    expect(await screen.findByRole("combobox", { name: "Search commands" }, { timeout: 5_000 })).toBeInTheDocument();
    view.unmount();
    quiet.mockRestore();
  });

  it("a fault in the release notes stays in their page", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    // Another version seen last opens the release-notes tab at start.
    window.localStorage.setItem(SEEN_VERSION_KEY, "0.0.1");
    broken.part = "release-notes";
    const { view } = await openWorkbench();
    const page = await waitFor(() => {
      const found = document.getElementById("application-update-panel");
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    const alert = within(page).getByRole("alert");
    expect(alert).toHaveTextContent(RELEASE_NOTES_FAILED);
    expect(screen.getByRole("button", { name: "Select workspace" })).toBeInTheDocument();

    broken.part = null;
    fireEvent.click(within(alert).getByRole("button", { name: "Try again" }));
    expect(within(page).getByRole("heading", { name: "What’s new" })).toBeInTheDocument();
    view.unmount();
    quiet.mockRestore();
  });

  it("a fault in the update notice stays in its card, whose title and actions remain", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.part = "toast-notes";
    const { view } = await openWorkbench(offeringUpdate());
    const stack = within(screen.getByLabelText("Notifications"));
    const alert = await stack.findByRole("alert", {}, { timeout: 5_000 });
    expect(alert).toHaveTextContent(UPDATE_NOTICE_FAILED);
    expect(stack.getByText("Yorl v0.3.0")).toBeInTheDocument();
    expect(stack.getByRole("button", { name: "Download" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: /Untitled Request/ })).toBeInTheDocument();

    broken.part = null;
    fireEvent.click(within(alert).getByRole("button", { name: "Try again" }));
    expect(await stack.findByText("A thing")).toBeInTheDocument();
    view.unmount();
    quiet.mockRestore();
  });
});
