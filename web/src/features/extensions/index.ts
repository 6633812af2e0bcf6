// What extensions add to the application (pages, menu items, document types, integrations),
// each checked as it is registered, and the bar that leads to their pages.
export * from "./registry";
export { ExtensionRegistryContext, ExtensionRegistryProvider, useExtensionRegistry } from "./context";
export { ExtensionNavigation } from "./navigation";
