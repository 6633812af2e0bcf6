import { createContext, useContext, type ReactNode } from "react";
import { EMPTY_EXTENSION_REGISTRY, type ExtensionRegistry } from "./registry";

export const ExtensionRegistryContext = createContext<ExtensionRegistry>(EMPTY_EXTENSION_REGISTRY);

export function ExtensionRegistryProvider({
  registry,
  children,
}: {
  registry: ExtensionRegistry;
  children: ReactNode;
}) {
  return <ExtensionRegistryContext.Provider value={registry}>{children}</ExtensionRegistryContext.Provider>;
}

export function useExtensionRegistry(): ExtensionRegistry {
  return useContext(ExtensionRegistryContext);
}
