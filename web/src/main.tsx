import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createApplication } from "./app/create-application";
import { RELEASE_NOTES } from "./app/release-notes";
import { DESKTOP_UPDATER } from "./app/services/desktop-updater";
import { USAGE_STATISTICS_MODULES, UsageActivityTracker } from "./app/usage-statistics";
import "./styles/index.css";

// Composition errors throw here, while the module is evaluated, before anything renders.
const ApplicationRoot = createApplication({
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
