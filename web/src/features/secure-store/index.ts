// What other parts of the interface use of this feature; its other files are its own.
export { BrowserSecureStore, DesktopSecureStore, type SecureStore, SecureValueCache } from "./secure-store";
