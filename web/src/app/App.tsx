import { useEffect, useState } from "react";
import { invoke, isDesktopShell } from "@/platform/ipc";

// The first frame: says the interface is up and, inside the desktop shell, which version
// the native half reports. The workbench replaces it.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    invoke<string>("plugin:app|version").then(
      (answer) => live && setVersion(answer),
      () => live && setVersion(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <main data-testid="app-frame">
      <h1>Yorl</h1>
      <p data-testid="app-status">{isDesktopShell() ? "Desktop" : "Browser preview"}</p>
      {version && <p data-testid="app-version">{version}</p>}
    </main>
  );
}
