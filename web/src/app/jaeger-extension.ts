// The built-in trace-lookup module. Its settings view, trace links and initial configuration
// arrive with trace lookup; the presentation itself is what the workbench lists today.
import type { ExtensionModule, RegistrationContext } from "@/features/extensions";

export const JAEGER_EXTENSION: ExtensionModule = Object.freeze({
  manifest: Object.freeze({ id: "yorl.jaeger", version: "1.0.0", extensionApi: 1 }),
  register(context: RegistrationContext) {
    context.integrations.register({ id: "jaeger", label: "Jaeger", capabilities: ["traces"] });
  },
});
