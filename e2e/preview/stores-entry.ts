// Test entry for the browser-preview stores: exposes them to the page so the end-to-end test
// can drive them in a real browser engine.
import { BrowserHistoryStore, previewHistoryStorage } from "@/model/history";
import { BrowserSecureStore } from "@/features/secure-store/secure-store";
import { PreviewStorage } from "@/lib/preview-storage";

Object.assign(globalThis, {
  yorlStores: {
    BrowserHistoryStore,
    BrowserSecureStore,
    PreviewStorage,
    previewHistoryStorage,
  },
});
document.body.dataset.ready = "true";
