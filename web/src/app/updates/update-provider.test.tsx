import { render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { type ApplicationServices, ApplicationServicesProvider } from "@/services";
import { WORKBENCH_PAINTED, WorkbenchPaintedMark } from "../startup/workbench-painted";
import { UpdateController } from "./update-controller";
import { NOTES_NOT_BUNDLED, SEEN_VERSION_KEY, UpdateProvider, useUpdate, type ReleaseRecord } from "./update-provider";
import { ReleaseNotesPage } from "./release-notes-page";

const RELEASE: ReleaseRecord = {
  version: "0.3.0",
  date: "2026-11-01",
  notes: "### Fixed\n- A thing\n\n<img src=x onerror=alert(1)>\n\n# Big heading",
};

function servicesReporting(version: string): ApplicationServices {
  // The provider reads only the running version of the services.
  return { lifecycle: { version: async () => version } } as unknown as ApplicationServices;
}

function Tabs() {
  const { tabs, activeTab } = useUpdate();
  return <output aria-label="tabs">{`${tabs.join(",")}|${activeTab ?? ""}`}</output>;
}

function mount(running: string, controller = new UpdateController()) {
  return render(
    <ApplicationServicesProvider services={servicesReporting(running)}>
      <UpdateProvider controller={controller} release={RELEASE}>
        <Tabs />
        <ReleaseNotesPage />
      </UpdateProvider>
    </ApplicationServicesProvider>,
  );
}

beforeEach(() => window.localStorage.clear());

describe("UpdateProvider", () => {
  it("opens the release-notes tab once on the first start of a new version", async () => {
    const first = mount("0.3.0");
    await waitFor(() => expect(window.localStorage.getItem(SEEN_VERSION_KEY)).toBe("0.3.0"));
    expect(screen.getByLabelText("tabs").textContent).toBe("|");
    first.unmount();
    window.localStorage.setItem(SEEN_VERSION_KEY, "0.2.2");
    const second = mount("0.3.0");
    await waitFor(() => expect(screen.getByLabelText("tabs").textContent).toBe("release-notes|release-notes"));
    second.unmount();
    mount("0.3.0");
    await waitFor(() => expect(screen.getByText("v0.3.0")).toBeTruthy());
    expect(screen.getByLabelText("tabs").textContent).toBe("|");
  });

  it("renders the notes without raw HTML or unlisted elements, with the date", async () => {
    const { container } = mount("0.3.0");
    await waitFor(() => expect(screen.getByText("A thing")).toBeTruthy());
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("h1")).toBeNull();
    expect(container.querySelector("h3")?.textContent).toBe("Fixed");
    expect(container.querySelector("time")?.getAttribute("datetime")).toBe("2026-11-01");
  });

  it("says the notes are not bundled for another running version, without a date", async () => {
    const { container } = mount("0.4.0");
    await waitFor(() => expect(screen.getByText(NOTES_NOT_BUNDLED)).toBeTruthy());
    expect(container.querySelector("time")).toBeNull();
  });

  it("checks for updates once the workbench's first frame is painted, not while it is built", async () => {
    const check = vi.fn(async () => null);
    const controller = new UpdateController({ check } as unknown as ConstructorParameters<typeof UpdateController>[0]);
    const view = mount("0.3.0", controller);
    await waitFor(() => expect(window.localStorage.getItem(SEEN_VERSION_KEY)).toBe("0.3.0"));
    expect(check).not.toHaveBeenCalled();
    view.rerender(
      <ApplicationServicesProvider services={servicesReporting("0.3.0")}>
        <UpdateProvider controller={controller} release={RELEASE}>
          <WorkbenchPaintedMark />
        </UpdateProvider>
      </ApplicationServicesProvider>,
    );
    await waitFor(() => expect(check).toHaveBeenCalledTimes(1));
    expect(performance.getEntriesByName(WORKBENCH_PAINTED, "mark")).toHaveLength(1);
  });
});
