// The link that opens a trace in the provider's own web interface.
import { validateExternalUrl } from "@/services";
import { substituteVariables } from "@/model/templates";
import { isValidTraceId } from "./types";
import type { IntegrationDefinition } from "./connection";

export const NO_BROWSER_LINK = "This provider does not have a valid browser trace link.";
export const BROWSER_OPEN_FAILED = "Could not open this trace in the browser.";

export interface TraceLinkPresentation {
  traceUrl?: (config: Record<string, unknown>, traceId: string) => string;
}

/** The provider's trace link, with the workspace variables filled into the configuration. */
export function traceBrowserUrl(
  definition: IntegrationDefinition,
  presentation: TraceLinkPresentation | undefined,
  traceId: string,
  variables: Record<string, string>,
): string {
  const traceUrl = presentation?.traceUrl;
  if (typeof traceUrl !== "function" || !isValidTraceId(traceId)) throw new Error(NO_BROWSER_LINK);
  const config: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(definition.config ?? {})) {
    config[key] = typeof value === "string" ? substituteVariables(value, variables) : value;
  }
  return validateExternalUrl(traceUrl(config, traceId));
}
