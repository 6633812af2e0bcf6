import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { ExtensionNavigation } from "@/features/extensions";
import type { Composition } from "./composition";

export function ApplicationRoutes({ composition }: { composition: Composition }) {
  return (
    <BrowserRouter>
      <div className="flex h-screen flex-col overflow-hidden bg-yorl-base text-content-primary">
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
