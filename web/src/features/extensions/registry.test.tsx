import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { vi } from "vitest";
import {
  buildExtensionRegistry,
  EMPTY_EXTENSION_REGISTRY,
  ExtensionNavigation,
  ExtensionRegistryProvider,
  type ExtensionModule,
  type RegistrationContext,
} from "./index";

const services = { httpTransport: "http", responseContent: "content" };

function module(id: string, register: (context: RegistrationContext) => void = () => {}, extra = {}): ExtensionModule {
  return { manifest: { id, version: "1.0.0", extensionApi: 1, ...extra }, register };
}

const Page = () => <p>page</p>;

describe("extension registry", () => {
  it("checks every manifest before any module registers", () => {
    const register = vi.fn();
    expect(() =>
      buildExtensionRegistry([module("a", register), module("b", () => {}, { extensionApi: 2 })], services),
    ).toThrow("Extension module b requires unsupported extension API 2.");
    expect(register).not.toHaveBeenCalled();
    expect(() => buildExtensionRegistry([module("a", () => {}, { version: "  " })], services)).toThrow(
      "Extension module a requires a version.",
    );
    expect(() => buildExtensionRegistry([module("a"), module("a")], services)).toThrow(
      "Duplicate extension module ID: a",
    );
  });

  it.each([
    ["Abc", false],
    ["1ab", false],
    ["a..b", false],
    ["a-", false],
    ["", false],
    ["yorl.jaeger", true],
    ["a_b-c", true],
    ["x1.y2", true],
  ])("module id %j accepted: %s", (id, accepted) => {
    const build = () => buildExtensionRegistry([module(id)], services);
    if (accepted) expect(build).not.toThrow();
    else expect(build).toThrow(`Extension module ID must be a stable lowercase identifier: ${id || "<empty>"}`);
  });

  it("keys menu items by module and refuses bad ones", () => {
    const item = (id: string, extra = {}) => ({
      id,
      label: "Item",
      action: { type: "action" as const, run() {} },
      ...extra,
    });
    const registry = buildExtensionRegistry(
      [
        module("m.one", (c) => c.menuItems.register(item("same"))),
        module("m.two", (c) => c.menuItems.register(item("same"))),
      ],
      services,
    );
    expect(registry.menuItems.map((entry) => `${entry.moduleId}.${entry.id}`)).toEqual(["m.one.same", "m.two.same"]);
    const cases: [Parameters<RegistrationContext["menuItems"]["register"]>[0][], string][] = [
      [[item("a.b")], "Invalid menu contribution: m.a.b"],
      [[item("a", { order: Infinity })], "Invalid menu contribution: m.a"],
      [[item("a", { order: NaN })], "Invalid menu contribution: m.a"],
      [[item("a", { label: " " })], "Invalid menu contribution: m.a"],
      [[item("a"), item("a")], "Duplicate menu contribution: m.a"],
      [[item("a", { action: { type: "link", url: "ftp://example.com" } })], "Invalid menu URL: m.a"],
      [[item("a", { action: { type: "action" } })], "Invalid menu action: m.a"],
      [[item("a", { action: { type: "other" } })], "Invalid menu action: m.a"],
    ];
    for (const [items, message] of cases) {
      expect(() =>
        buildExtensionRegistry([module("m", (c) => items.forEach((i) => c.menuItems.register(i)))], services),
      ).toThrow(message);
    }
    expect(() =>
      buildExtensionRegistry(
        [module("m", (c) => c.menuItems.register(item("a", { action: { type: "link", url: "not a url" } })))],
        services,
      ),
    ).toThrow(TypeError);
  });

  it("sorts menu items by order, then module id, then item id", () => {
    const item = (id: string, order?: number) => ({
      id,
      label: id,
      order,
      action: { type: "link" as const, url: "https://example.com/" },
    });
    const registry = buildExtensionRegistry(
      [
        module("zed", (c) => {
          c.menuItems.register(item("b"));
          c.menuItems.register(item("a"));
          c.menuItems.register(item("late", 1));
        }),
        module("alpha", (c) => {
          c.menuItems.register(item("z"));
          c.menuItems.register(item("early", -1));
        }),
      ],
      services,
    );
    expect(registry.menuItems.map((entry) => `${entry.moduleId}.${entry.id}`)).toEqual([
      "alpha.early",
      "alpha.z",
      "zed.a",
      "zed.b",
      "zed.late",
    ]);
  });

  it("refuses duplicate integrations and document types across modules", () => {
    const integration = (c: RegistrationContext) => c.integrations.register({ id: "jaeger", label: "Jaeger" });
    expect(() => buildExtensionRegistry([module("a", integration), module("b", integration)], services)).toThrow(
      "Duplicate integration presentation ID: jaeger",
    );
    const docType = (c: RegistrationContext) =>
      c.documentTypes.register({ extensionType: "x.doc", label: "Doc", create: () => ({}) });
    expect(() => buildExtensionRegistry([module("a", docType), module("b", docType)], services)).toThrow(
      "Duplicate extension document type: x.doc",
    );
    expect(() =>
      buildExtensionRegistry([module("a", (c) => c.integrations.register({ id: "Bad", label: "x" }))], services),
    ).toThrow("Integration presentation ID must be a stable lowercase identifier: Bad");
    expect(() =>
      buildExtensionRegistry([module("a", (c) => c.integrations.register({ id: "ok", label: "" }))], services),
    ).toThrow("Invalid integration presentation contribution: ok");
    expect(() =>
      buildExtensionRegistry(
        [module("a", (c) => c.documentTypes.register({ extensionType: "", label: "x", create: () => ({}) }))],
        services,
      ),
    ).toThrow("Extension document type must be a stable lowercase identifier: <empty>");
  });

  it("validates pages, routes them and keeps registration order among equal orders", () => {
    const page = (id: string, extra = {}) => ({
      id,
      routeSegment: id,
      title: id,
      create: () => ({ component: Page }),
      ...extra,
    });
    const fail = (pages: ReturnType<typeof page>[], message: string) =>
      expect(() =>
        buildExtensionRegistry([module("m", (c) => pages.forEach((p) => c.pages.register(p)))], services),
      ).toThrow(message);
    fail([page("a.b")], "Extension page ID must be local and stable: a.b");
    fail([page("a", { routeSegment: "a_b" })], "Invalid extension page route segment: a_b");
    fail([page("a"), page("a", { routeSegment: "other" })], "Duplicate extension page ID: m.a");
    fail([page("a"), page("b", { routeSegment: "a" })], "Duplicate application route path: /extensions/m/a");
    fail([page("a", { navigation: { label: " " } })], "Invalid extension page contribution: m.a");

    const registry = buildExtensionRegistry(
      [
        module("m", (c) => {
          c.pages.register(page("first", { navigation: { label: "First" } }));
          c.pages.register(page("second"));
          c.pages.register(page("early", { navigation: { label: "Early", order: -1 } }));
        }),
      ],
      services,
    );
    expect(registry.pages.map((p) => p.fullPath)).toEqual([
      "/extensions/m/early",
      "/extensions/m/first",
      "/extensions/m/second",
    ]);
    expect(registry.pages[1]!.component).toBe(Page);
    expect(Object.isFrozen(registry.pages[0]!.navigation)).toBe(true);
  });

  it("freezes the registry and every later registration", () => {
    let kept: RegistrationContext | undefined;
    const contexts: unknown[] = [];
    const registry = buildExtensionRegistry(
      [
        module("m", (c) => {
          kept = c;
          c.integrations.register({ id: "jaeger", label: "Jaeger" });
          c.documentTypes.register({
            extensionType: "m.doc",
            label: "Doc",
            create: (context) => {
              contexts.push(context);
              return { createNew: () => ({}) };
            },
          });
        }),
      ],
      services,
    );
    expect(() => kept!.menuItems.register({ id: "late", label: "Late", action: { type: "action", run() {} } })).toThrow(
      "Extension registries are frozen after application composition.",
    );
    for (const value of [
      registry,
      registry.menuItems,
      registry.modules,
      registry.modules[0],
      registry.integrations[0],
      registry.documentTypes[0]!.controller,
      kept,
    ]) {
      expect(Object.isFrozen(value)).toBe(true);
    }
    expect(registry.integration("jaeger")?.moduleId).toBe("m");
    expect(registry.integration("none")).toBeUndefined();
    expect(registry.documentType("m.doc")?.label).toBe("Doc");
    expect(EMPTY_EXTENSION_REGISTRY.documentType("m.doc")).toBeUndefined();
    expect(contexts[0]).toMatchObject({ moduleId: "m", http: "http", responseContent: "content" });
  });

  it("logs with the module's prefix", () => {
    const spy = vi.spyOn(console, "warn").mockImplementation(() => {});
    let logger: { warn(message: string, details?: unknown): void } | undefined;
    buildExtensionRegistry(
      [
        module("m", (c) =>
          c.documentTypes.register({
            extensionType: "m.d",
            label: "D",
            create: (context) => ((logger = context.logger), {}),
          }),
        ),
      ],
      services,
    );
    logger!.warn("careful");
    expect(spy).toHaveBeenCalledWith("[extension:m] careful", {});
    spy.mockRestore();
  });
});

describe("extension navigation", () => {
  const registryWith = (navigation?: { label: string }) =>
    buildExtensionRegistry(
      [
        module("m", (c) =>
          c.pages.register({ id: "p", routeSegment: "p", title: "P", navigation, create: () => ({ component: Page }) }),
        ),
      ],
      services,
    );

  it("is absent without navigable pages", () => {
    const { container } = render(
      <MemoryRouter>
        <ExtensionRegistryProvider registry={registryWith()}>
          <ExtensionNavigation />
        </ExtensionRegistryProvider>
      </MemoryRouter>,
    );
    expect(container).toBeEmptyDOMElement();
  });

  it("leads back to the workbench from an extension page", () => {
    render(
      <MemoryRouter initialEntries={["/extensions/m/p"]}>
        <ExtensionRegistryProvider registry={registryWith({ label: "Page" })}>
          <ExtensionNavigation />
        </ExtensionRegistryProvider>
      </MemoryRouter>,
    );
    expect(screen.getByRole("navigation", { name: "Application extensions" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Workbench" })).toHaveAttribute("href", "/workbench");
    expect(screen.getByRole("link", { name: "Page" })).toHaveAttribute("aria-current", "page");
  });
});
