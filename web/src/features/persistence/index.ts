// What other parts of the interface use of this feature; its other files are its own.
export { type PersistenceBackend } from "./backend";
export { BrowserPersistenceBackend } from "./browser-backend";
export { DesktopPersistenceBackend } from "./desktop-backend";
export { PersistenceManager } from "./manager";
