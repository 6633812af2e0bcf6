import { useApplicationServices } from "./services-context";
import { useUpdate } from "./updates";

// What "/workbench" shows until the workbench itself is built: the product, where it runs and
// the version the native half reports.
export function Workbench() {
  const { runtime } = useApplicationServices();
  const { version } = useUpdate();
  return (
    <main data-testid="app-frame" className="flex h-full flex-col items-center justify-center gap-2">
      <h1 className="text-lg font-semibold">Yorl</h1>
      <p data-testid="app-status" className="text-content-secondary">
        {runtime.kind === "desktop" ? "Desktop" : "Browser preview"}
      </p>
      <p data-testid="app-version" className="text-content-tertiary">
        {version}
      </p>
    </main>
  );
}
