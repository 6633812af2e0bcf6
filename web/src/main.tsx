import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createApplication } from "./app/create-application";
import { createApplicationServices } from "./app/services";
import { RELEASE_NOTES } from "./app/release-notes";
import { DESKTOP_UPDATER } from "./app/services/desktop-updater";
import { USAGE_STATISTICS_MODULES, UsageActivityTracker } from "./app/usage-statistics";
import { loadCookieJars } from "./features/requests";
import { startPersistenceLoad } from "./features/workbench";
import "./styles/index.css";

const services = createApplicationServices();
// The window always opens on the workbench: its workspaces are read, and the cookie library that
// its jars need is fetched, while the first frame renders. A failure shows in the workbench.
startPersistenceLoad(services.persistence);
void loadCookieJars().catch(() => undefined);
// Composition errors throw here, while the module is evaluated, before anything renders.
const ApplicationRoot = createApplication({
  services,
  updater: DESKTOP_UPDATER,
  release: RELEASE_NOTES,
  modules: USAGE_STATISTICS_MODULES,
});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ApplicationRoot />
    <UsageActivityTracker />
  </StrictMode>,
);
