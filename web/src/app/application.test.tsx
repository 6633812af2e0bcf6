import "fake-indexeddb/auto";
import { render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ExtensionModule } from "@/features/extensions";
import {
  composeRoutes,
  CORE_ROUTES,
  createComposition,
  createCoreComposition,
  DEFAULT_COMPOSITION,
} from "./composition";
import { createApplication } from "./create-application";
import { completeApplicationServices, createBrowserPreviewServices } from "./services";
import { useApplicationServices } from "@/services";

const Page = () => <p>extension page</p>;

describe("route composition", () => {
  it.each([
    [[{ id: "  ", path: "/a", component: Page }], "Application routes require a stable ID and absolute path."],
    [[{ id: "a", path: "a", component: Page }], "Application routes require a stable ID and absolute path."],
  ])("refuses a route without a stable id or absolute path", (routes, message) => {
    expect(() => createComposition(routes, "/a")).toThrow(message);
  });

  it("refuses duplicates of the core routes", () => {
    expect(() => createCoreComposition([{ id: "core.workbench", path: "/other", component: Page }])).toThrow(
      "Duplicate application route ID: core.workbench",
    );
    expect(() => createCoreComposition([{ id: "other", path: "/workbench", component: Page }])).toThrow(
      "Duplicate application route path: /workbench",
    );
  });

  it("freezes the composition and its routes", () => {
    const composition = composeRoutes(DEFAULT_COMPOSITION, [{ id: "x", path: "/x", component: Page }]);
    expect(composition.routes.map((r) => r.id)).toEqual(["core.workbench", "x"]);
    expect(composition.defaultPath).toBe("/workbench");
    for (const value of [composition, composition.routes, composition.routes[1], CORE_ROUTES, CORE_ROUTES[0]]) {
      expect(Object.isFrozen(value)).toBe(true);
    }
  });
});

describe("application", () => {
  const services = () => completeApplicationServices(createBrowserPreviewServices());

  it.each(["/", "/nowhere/at/all", "/workbench"])("lands on /workbench from %s, replacing the entry", async (path) => {
    window.history.replaceState(null, "", path);
    const length = window.history.length;
    const Application = createApplication({ services: services() });
    render(<Application />);
    expect(await screen.findByRole("region", { name: "Workspace" }, { timeout: 10_000 })).toBeInTheDocument();
    expect(window.location.pathname).toBe("/workbench");
    expect(window.history.length).toBe(length);
    expect(screen.getByTestId("app-status")).toHaveTextContent("Browser preview");
    expect(document.documentElement).toHaveClass("dark");
    expect(screen.queryByRole("navigation", { name: "Application extensions" })).toBeNull();
  });

  it("routes extension pages after the core routes and shows their navigation", async () => {
    const module: ExtensionModule = {
      manifest: { id: "acme.tools", version: "1.0.0", extensionApi: 1 },
      register(context) {
        context.pages.register({
          id: "page",
          routeSegment: "page",
          title: "Page",
          navigation: { label: "Tools" },
          create: () => ({ component: Page }),
        });
      },
    };
    window.history.replaceState(null, "", "/extensions/acme.tools/page");
    const Application = createApplication({ services: services(), modules: [module] });
    render(<Application />);
    expect(await screen.findByText("extension page")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Workbench" })).toHaveAttribute("href", "/workbench");
  });

  it("throws a composition error when called, before anything renders", () => {
    const bad: ExtensionModule = { manifest: { id: "Bad", version: "1", extensionApi: 1 }, register() {} };
    expect(() => createApplication({ services: services(), modules: [bad] })).toThrow(
      "Extension module ID must be a stable lowercase identifier: Bad",
    );
  });

  it("refuses the services hook outside the shell", () => {
    expect(() => renderHook(() => useApplicationServices())).toThrow(
      "Application services are unavailable outside the Yorl application shell.",
    );
  });

  it("shows the version the services object reports", async () => {
    const base = services();
    const withVersion = Object.freeze({ ...base, lifecycle: { ...base.lifecycle, version: async () => "9.9.9" } });
    window.history.replaceState(null, "", "/workbench");
    const Application = createApplication({ services: withVersion });
    render(<Application />);
    await waitFor(() => expect(screen.getByTestId("app-version")).toHaveTextContent("9.9.9"));
  });
});
