import { SecureValueCache } from "@/features/secure-store/secure-store";
import { isDesktopShell } from "@/platform/ipc";
import { createBrowserPreviewServices } from "./browser";
import { createDesktopServices } from "./desktop";
import type { ApplicationServices, ApplicationServicesImplementation, PersistenceHandle, SecretCapableValue } from "./types";

export { abortError, assertNotAborted } from "./abort";
export { createBrowserPreviewServices, PREVIEW_MESSAGES, saveInBrowser } from "./browser";
export { createDesktopServices, DEFAULT_RESPONSE_STORAGE, SHELL_BRIDGE, type DesktopBridge } from "./desktop";
export { validateExternalUrl } from "./external-url";
export { fileExtensionOf, REQUEST_BODY_CHUNK_BYTES } from "./files";
export * from "./schemas";
export type * from "./types";

/**
 * Until the workspace persistence manager lands, the shared `persistence` member is the part of it
 * the frame already needs: the read-through secret cache and the backend's history port.
 */
function createPersistenceHandle(implementation: ApplicationServicesImplementation): PersistenceHandle {
  return Object.freeze({
    secure: new SecureValueCache(implementation.secureStore),
    history: implementation.persistenceBackend.history,
  });
}

async function resolveSecretValue(secure: SecureValueCache, value: SecretCapableValue): Promise<string> {
  if (value.kind === "plain") return value.value;
  return (await secure.get(value.ref)) ?? "";
}

/** Completes an implementation with the members both share and freezes the result. */
export function completeApplicationServices(implementation: ApplicationServicesImplementation): ApplicationServices {
  const persistence = createPersistenceHandle(implementation);
  return Object.freeze({
    ...implementation,
    persistence,
    credentialResolver: Object.freeze({ resolve: (value: SecretCapableValue) => resolveSecretValue(persistence.secure, value) }),
  });
}

export function createApplicationServices(): ApplicationServices {
  return completeApplicationServices(isDesktopShell() ? createDesktopServices() : createBrowserPreviewServices());
}
