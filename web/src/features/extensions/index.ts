export * from "./registry";
export { ExtensionRegistryContext, ExtensionRegistryProvider, useExtensionRegistry } from "./context";
export { ExtensionNavigation } from "./navigation";
