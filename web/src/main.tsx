// First: sends what the first frame waits for before the rest of the script is evaluated (in the
// built page the boot script, which runs before this entry, has sent it already).
import "./app/services/start-ahead";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { createApplication } from "./app/create-application";
import { prepareFirstFrame } from "./app/first-frame";
import { afterFirstPaint } from "./app/startup/workbench-painted";
import { createApplicationServices } from "./app/services";
import { RELEASE_NOTES } from "./app/release-notes";
import { DESKTOP_UPDATER } from "./app/services/desktop-updater";
import { USAGE_STATISTICS_MODULES, UsageActivityTracker } from "./app/usage-statistics";
import { loadCookieJars } from "@/engine";
import { startPersistenceLoad } from "./features/workbench";
import { settleWithin } from "./lib/settle-within";
import { applyStyleSheets } from "./lib/style-sheets";
import "./styles/index.css";

/**
 * How long the first render waits for the workspaces. A load that answers sooner makes the
 * workbench itself the first frame, rather than a loading text drawn and replaced a moment later
 * (and rendered while the load's own work waits for the page); a slower one shows the loading
 * text after this.
 */
const FIRST_RENDER_WAIT_MS = 250;

const services = createApplicationServices();
// The window always opens on the workbench: its workspaces are read before the first frame
// renders, and a failure shows in the workbench. The load's save of what it read, and the cookie
// library the jars use for sending, wait until that frame is painted; a failed save shows as the
// workbench's save error, a failed fetch where cookies are used.
const workspacesRead = startPersistenceLoad(services.persistence, {
  saveAfter: new Promise<void>((resolve) => afterFirstPaint(resolve)),
});
afterFirstPaint(() => void loadCookieJars().catch(() => undefined));
// Composition errors throw here, while the module is evaluated, before anything renders.
const ApplicationRoot = createApplication({
  services,
  updater: DESKTOP_UPDATER,
  release: RELEASE_NOTES,
  modules: USAGE_STATISTICS_MODULES,
});

function render() {
  const root = createRoot(document.getElementById("root")!);
  // Rendered in this task: a root's first render otherwise waits for a task of React's scheduler,
  // queued behind the tasks already pending by now (~20 ms of them on a start), none of which
  // the render needs; they run after it, while the frame waits for the web view.
  flushSync(() =>
    root.render(
      <StrictMode>
        <ApplicationRoot />
        <UsageActivityTracker />
      </StrictMode>,
    ),
  );
}

// The first render waits for the workspaces, the style sheets and the first frame's fonts, the
// first and last of them for a bounded time only.
void Promise.all([
  settleWithin(workspacesRead, FIRST_RENDER_WAIT_MS),
  applyStyleSheets().then(() => prepareFirstFrame()),
]).then(render);
