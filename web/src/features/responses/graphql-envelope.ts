import { isObject } from "@/lib/guards";
import { parseJson } from "@/lib/json";
// The members of a GraphQL answer that the response panel shows on tabs of their own.

export interface GraphqlError {
  message: string;
  path?: unknown;
  locations?: unknown;
  extensions?: unknown;
  [member: string]: unknown;
}

export interface GraphqlEnvelope {
  data?: { value: unknown };
  errors: GraphqlError[];
  extensions?: { value: unknown };
}

/** The envelope of a body that is a JSON object; undefined for anything else. */
export function parseGraphqlEnvelope(text: string): GraphqlEnvelope | undefined {
  const parsed = parseJson(text)?.value;
  if (!isObject(parsed)) return undefined;
  const errors = Array.isArray(parsed.errors)
    ? parsed.errors.filter((error): error is GraphqlError => isObject(error) && typeof error.message === "string")
    : [];
  const envelope: GraphqlEnvelope = { errors };
  if (Object.hasOwn(parsed, "data")) envelope.data = { value: parsed.data };
  if (Object.hasOwn(parsed, "extensions")) envelope.extensions = { value: parsed.extensions };
  return envelope;
}

export function graphqlErrorPath(error: GraphqlError): string {
  return Array.isArray(error.path) && error.path.length > 0 ? error.path.map(String).join(".") : "—";
}

export function graphqlErrorLocations(error: GraphqlError): string {
  if (!Array.isArray(error.locations)) return "—";
  const parts = error.locations
    .filter(isObject)
    .map((location) => `${String(location.line)}:${String(location.column)}`);
  return parts.length > 0 ? parts.join(", ") : "—";
}

export function graphqlErrorCode(error: GraphqlError): string {
  return isObject(error.extensions) && typeof error.extensions.code === "string" ? error.extensions.code : "—";
}
