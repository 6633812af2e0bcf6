// What other parts of the interface use of this feature; its other files are its own.
export { BrowserSecureStore, DesktopSecureStore, SecureValueCache } from "./secure-store";
