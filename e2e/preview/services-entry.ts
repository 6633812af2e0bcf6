// Test entry for the browser preview's services object: exposes the one the application would
// choose outside the desktop shell, so the end-to-end test can drive it in a real browser.
import { createApplicationServices } from "@/app/services";

Object.assign(globalThis, { yorlServices: createApplicationServices() });
document.body.dataset.ready = "true";
