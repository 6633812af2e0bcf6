// What the browser preview answers for everything that needs the native half, each naming the
// desktop app; the request transport tells the same sentence when it is handed no transport.
export const PREVIEW_MESSAGES = Object.freeze({
  integrationSettings: "Integration settings require the desktop app.",
  httpTransport: "Send requests and authorize OAuth in the Yorl desktop app (make run).",
  responseContent: "Response content handles are not available before Phase 5.",
  mediaUrl: "Native media handles are unavailable in the browser.",
  oauth: "Open Yorl desktop to authorize using the system browser.",
  imports: "Workspace import requires the desktop application.",
  requestBodies: "Native request body handles are unavailable in the browser.",
  importDialog:
    "Workspace file selection requires the desktop application. Drag a local file into this dialog instead.",
});
