import { RequestHistoryQueue, PersistenceManager } from "@/features/persistence";
import { resolveSecretValue } from "@/features/workspaces";
import { isDesktopShell } from "@/platform/ipc";
import type { SecretCapableValue } from "@/services";
import { createBrowserPreviewServices } from "./browser";
import { createDesktopServices } from "./desktop";
import type { ApplicationServicesImplementation, ComposedServices } from "./implementation";

export { createBrowserPreviewServices, saveInBrowser } from "./browser";
export { createDesktopServices, DEFAULT_RESPONSE_STORAGE, SHELL_BRIDGE, type DesktopBridge } from "./desktop";
export type { ApplicationServicesImplementation, ComposedServices } from "./implementation";
export { ComposedServicesProvider, useComposedServices } from "./composed-services";

/** Completes an implementation with the members both share and freezes the result. */
export function completeApplicationServices(implementation: ApplicationServicesImplementation): ComposedServices {
  const persistence = new PersistenceManager(implementation.persistenceBackend, implementation.secureStore, {
    history: (port, secure, enqueue) => new RequestHistoryQueue(port, secure, enqueue),
  });
  return Object.freeze({
    ...implementation,
    persistence,
    credentialResolver: Object.freeze({
      resolve: (value: SecretCapableValue) => resolveSecretValue(persistence.secure, value),
    }),
  });
}

export function createApplicationServices(): ComposedServices {
  return completeApplicationServices(isDesktopShell() ? createDesktopServices() : createBrowserPreviewServices());
}
