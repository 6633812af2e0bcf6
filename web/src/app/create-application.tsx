import { buildExtensionRegistry, ExtensionRegistryProvider, type ExtensionModule } from "@/features/extensions";
import { useEffect } from "react";
import { installTypedKeys } from "@/platform/typed-keys";
import { PanelBoundary, ToastProvider } from "@/ui";
import { composeRoutes, DEFAULT_COMPOSITION, type Composition } from "./composition";
import { JAEGER_EXTENSION } from "./jaeger-extension";
import { ApplicationRoutes } from "./routes";
import { ComposedServicesProvider, createApplicationServices, type ComposedServices } from "./services";
import { DarkThemeProvider } from "./theme";
import {
  UPDATE_NOTICE_FAILED,
  UpdateController,
  UpdateProvider,
  UpdateToast,
  type ReleaseRecord,
  type UpdaterAdapter,
} from "./updates";

export interface ApplicationOptions {
  updater?: UpdaterAdapter;
  release?: ReleaseRecord;
  modules?: readonly ExtensionModule[];
  services?: ComposedServices;
  composition?: Composition;
}

/** Composes everything once, now; the returned component only stacks the providers. */
export function createApplication(options: ApplicationOptions = {}) {
  const controller = new UpdateController(options.updater);
  const services = options.services ?? createApplicationServices();
  const registry = buildExtensionRegistry([JAEGER_EXTENSION, ...(options.modules ?? [])], services);
  const composition = composeRoutes(
    options.composition ?? DEFAULT_COMPOSITION,
    registry.pages.map((page) => ({
      id: `${page.moduleId}.${page.id}`,
      path: page.fullPath,
      component: page.component,
    })),
  );
  const release = options.release;
  return function Application() {
    // Keys are counted for the shell from the first frame on, and no longer once it is gone.
    useEffect(() => installTypedKeys(), []);
    return (
      <ComposedServicesProvider services={services}>
        <ExtensionRegistryProvider registry={registry}>
          <DarkThemeProvider>
            <ToastProvider>
              <UpdateProvider controller={controller} release={release}>
                <ApplicationRoutes composition={composition} />
                <PanelBoundary sentence={UPDATE_NOTICE_FAILED} layout="bar">
                  <UpdateToast />
                </PanelBoundary>
              </UpdateProvider>
            </ToastProvider>
          </DarkThemeProvider>
        </ExtensionRegistryProvider>
      </ComposedServicesProvider>
    );
  };
}
