// The built-in trace-lookup module: the presentation of the "jaeger" provider, with its logo,
// trace link, first configuration, credential slots and settings form.
import type { ExtensionModule, RegistrationContext } from "@/features/extensions";
import { IntegrationSettingsForm, type IntegrationSettingsProps } from "@/features/workbench";

const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">' +
  '<circle cx="32" cy="32" r="30" fill="#60d0e4"/>' +
  '<path d="M20 18h24v6H36v18a10 10 0 0 1-20 0v-2h7v2a3 3 0 0 0 6 0V24h-9z" fill="#1e293b"/>' +
  '<circle cx="46" cy="44" r="5" fill="#f7b733"/></svg>';

export const JAEGER_LOGO = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(LOGO_SVG)}`;

/** The trace page of the provider's web interface: the endpoint without query, fragment and one trailing "/". */
export function jaegerTraceUrl(config: Readonly<Record<string, unknown>>, traceId: string): string {
  let base = typeof config.endpoint === "string" ? config.endpoint : "";
  const cut = base.search(/[?#]/);
  if (cut >= 0) base = base.slice(0, cut);
  if (base.endsWith("/")) base = base.slice(0, -1);
  return `${base}/trace/${encodeURIComponent(traceId)}`;
}

export function JaegerSettings(props: IntegrationSettingsProps) {
  return <IntegrationSettingsForm {...props} />;
}

export const JAEGER_EXTENSION: ExtensionModule = Object.freeze({
  manifest: Object.freeze({ id: "yorl.jaeger", version: "1.0.0", extensionApi: 1 }),
  register(context: RegistrationContext) {
    context.integrations.register({
      id: "jaeger",
      label: "Jaeger",
      icon: JAEGER_LOGO,
      description: "Explore distributed traces, service timings and span attributes.",
      capabilities: ["traces"],
      traceUrl: jaegerTraceUrl,
      initialConfig: Object.freeze({ endpoint: "http://127.0.0.1:16686", auth: "none" }),
      credentialKeys: Object.freeze(["apiToken", "auth"]),
      Settings: JaegerSettings,
    });
  },
});
