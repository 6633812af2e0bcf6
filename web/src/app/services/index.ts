import { RequestHistoryQueue } from "@/features/history/queue";
import { PersistenceManager } from "@/features/persistence/manager";
import type { SecureValueCache } from "@/features/secure-store/secure-store";
import { isDesktopShell } from "@/platform/ipc";
import { createBrowserPreviewServices } from "./browser";
import { createDesktopServices } from "./desktop";
import type { ApplicationServices, ApplicationServicesImplementation, SecretCapableValue } from "./types";

export { abortError, assertNotAborted } from "./abort";
export { createBrowserPreviewServices, PREVIEW_MESSAGES, saveInBrowser } from "./browser";
export { createDesktopServices, DEFAULT_RESPONSE_STORAGE, SHELL_BRIDGE, type DesktopBridge } from "./desktop";
export { validateExternalUrl } from "./external-url";
export { fileExtensionOf, REQUEST_BODY_CHUNK_BYTES } from "./files";
export * from "./schemas";
export type * from "./types";

async function resolveSecretValue(secure: SecureValueCache, value: SecretCapableValue): Promise<string> {
  if (value.kind === "plain") return value.value;
  return (await secure.get(value.ref)) ?? "";
}

/** Completes an implementation with the members both share and freezes the result. */
export function completeApplicationServices(implementation: ApplicationServicesImplementation): ApplicationServices {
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

export function createApplicationServices(): ApplicationServices {
  return completeApplicationServices(isDesktopShell() ? createDesktopServices() : createBrowserPreviewServices());
}
