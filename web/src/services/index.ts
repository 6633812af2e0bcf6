// The contracts between the screens and the hosts that serve them, below every feature: the
// services' types, the context that hands them to the screens, the shapes native answers are
// checked with, and the helpers both sides read. What implements them lives in app/services.
export { abortError, assertNotAborted, onAbort, throwIfAborted } from "./abort";
export { ApplicationServicesProvider, useApplicationServices } from "./context";
export { validateExternalUrl } from "./external-url";
export { FALLBACK_MEDIA_TYPE, fileExtensionOf, REQUEST_BODY_CHUNK_BYTES } from "./files";
export * from "./http-schemas";
export { PREVIEW_MESSAGES } from "./preview-messages";
export * from "./schemas";
export type * from "./types";
