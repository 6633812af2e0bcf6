import { useState } from "react";
import { BrowserRouter, matchPath, Navigate, Route, Routes } from "react-router";
import { ExtensionNavigation } from "@/features/extensions";
import type { Composition } from "./composition";

/**
 * A start on a path that no route shows (the window opens "/index.html") is moved to the default
 * path before the router reads it, as the fallback route would move it after a first render of
 * nothing: the first frame is then the default page.
 */
function settleStartPath(composition: Composition): void {
  const path = window.location.pathname;
  if (composition.routes.some((route) => matchPath(route.path, path) !== null)) return;
  window.history.replaceState(window.history.state, "", composition.defaultPath);
}

export function ApplicationRoutes({ composition }: { composition: Composition }) {
  useState(() => settleStartPath(composition));
  return (
    <BrowserRouter>
      <div className="ui-app-frame flex flex-col overflow-hidden bg-yorl-base text-content-primary">
        <ExtensionNavigation />
        <div className="min-h-0 flex-1">
          <Routes>
            {composition.routes.map(({ id, path, component: Component }) => (
              <Route key={id} path={path} element={<Component />} />
            ))}
            <Route path="/" element={<Navigate to={composition.defaultPath} replace />} />
            <Route path="*" element={<Navigate to={composition.defaultPath} replace />} />
          </Routes>
        </div>
      </div>
    </BrowserRouter>
  );
}
