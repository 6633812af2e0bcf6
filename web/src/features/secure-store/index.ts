// Secrets kept out of the workspace's files: one store over the desktop's native store and the
// preview's storage, with the cache the workspace reads and writes them through.
export { BrowserSecureStore, DesktopSecureStore, SecureValueCache } from "./secure-store";
