import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { loadCookieJars, WorkspaceCookieJar } from "@/engine";
import { createWorkspace, type Workspace } from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { WorkspaceHeader, type WorkspaceHeaderProps } from "./workspace-header";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

beforeAll(fillDomGaps);

function renderHeader(workspace: Workspace, extra: Partial<WorkspaceHeaderProps> = {}) {
  const lifecycle = { startDragging: vi.fn(() => Promise.resolve()), toggleMaximize: vi.fn(() => Promise.resolve()) };
  const jar = new WorkspaceCookieJar();
  const callbacks = {
    onWorkspace: vi.fn(),
    onNewWorkspace: vi.fn(),
    onImportWorkspace: vi.fn(),
    onRequestSettings: vi.fn(),
    onEnvironment: vi.fn(),
    onNewEnvironment: vi.fn(),
    onEditEnvironment: vi.fn(),
    onVariables: vi.fn(),
    onCookies: vi.fn(),
    onPalette: vi.fn(),
    onView: vi.fn(),
  };
  // Only the window commands of the services are reached from the header.
  const services = { lifecycle } as unknown as ApplicationServices;
  render(
    <ApplicationServicesProvider services={services}>
      <WorkspaceHeader
        store={{ activeWorkspaceId: workspace.id, workspaces: [workspace], globalVariables: [] }}
        workspace={workspace}
        cookieJar={jar}
        cookiesActive={false}
        settingsActive={false}
        variablesActive={false}
        {...callbacks}
        {...extra}
      />
    </ApplicationServicesProvider>,
  );
  return { lifecycle, jar, callbacks };
}

describe("workbench header", () => {
  it("reads No environment without one and offers no Edit environment", async () => {
    renderHeader(createWorkspace("Team"));
    const selector = screen.getByRole("button", { name: "Select environment" });
    expect(selector).toHaveTextContent("No environment");
    await userEvent.click(selector);
    expect(await screen.findByText("New environment")).toBeInTheDocument();
    expect(screen.queryByText("Edit environment")).toBeNull();
    expect(screen.getByRole("button", { name: "No environment", pressed: true })).toBeInTheDocument();
  });

  it("chooses an environment and closes the menu", async () => {
    const workspace = { ...createWorkspace("Team"), environments: [{ id: "e", name: "Staging", variables: [] }] };
    const { callbacks } = renderHeader(workspace);
    await userEvent.click(screen.getByRole("button", { name: "Select environment" }));
    await userEvent.click(await screen.findByRole("button", { name: "Staging", pressed: false }));
    expect(callbacks.onEnvironment).toHaveBeenCalledWith("e");
    expect(screen.queryByText("New environment")).toBeNull();
  });

  it("follows the cookie jar in the Cookies button's name", () => {
    const { jar } = renderHeader(createWorkspace("Team"));
    expect(screen.getByRole("button", { name: "Cookies 0" })).not.toHaveTextContent("stored");
    act(() => jar.receive("https://a.test/", [["set-cookie", "sid=1; Path=/"]]));
    expect(screen.getByRole("button", { name: "Cookies 1" })).toHaveTextContent("1 stored");
  });

  it("names the settings tab on the palette button even while a document is open", () => {
    renderHeader(createWorkspace("Team"), { settingsActive: true });
    expect(screen.getByRole("button", { name: "Open command palette" })).toHaveTextContent("Workspace settings");
  });

  it("moves the window from empty header space only, and maximises on a double press", () => {
    const { lifecycle } = renderHeader(createWorkspace("Team"));
    const header = document.querySelector("header")!;
    fireEvent.mouseDown(header, { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Open command palette" }), { button: 0, detail: 1 });
    fireEvent.mouseDown(header, { button: 2, detail: 1 });
    expect(lifecycle.startDragging).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(header, { button: 0, detail: 2 });
    expect(lifecycle.toggleMaximize).toHaveBeenCalledTimes(1);
  });
});
