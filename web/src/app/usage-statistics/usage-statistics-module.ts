import type { ComponentType } from "react";
import type { ExtensionModule, RegistrationContext } from "@/features/extensions";
import { IS_DESKTOP } from "@/app/services/usage-statistics";
import { UsageStatisticsSettings } from "./usage-statistics-settings";

interface MenuTools {
  openDialog(dialog: { title: string; component: ComponentType<{ onClose: () => void }> }): void;
}

const MODULE: ExtensionModule = Object.freeze({
  manifest: Object.freeze({ id: "yorl.beta-telemetry", version: "0.1.0", extensionApi: 1 }),
  register(context: RegistrationContext) {
    context.menuItems.register({
      id: "usage-statistics",
      label: "Usage statistics",
      action: {
        type: "action",
        run: (tools?: MenuTools) =>
          tools?.openDialog({ title: "Usage statistics", component: UsageStatisticsSettings }),
      },
    });
  },
});

export function usageStatisticsModules(desktop: boolean): readonly ExtensionModule[] {
  return desktop ? [MODULE] : [];
}

export const USAGE_STATISTICS_MODULES = usageStatisticsModules(IS_DESKTOP);
