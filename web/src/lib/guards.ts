// Narrowing of values read from outside (stored documents, answers, legacy records) before
// their fields are looked at.

export type PlainObject = Record<string, unknown>;

/** A non-null object that is not an array: something whose fields can be read by name. */
export function isObject(value: unknown): value is PlainObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isText(value: unknown): value is string {
  return typeof value === "string";
}
