// Reading JSON from outside (bodies, stored records, drag data, ids) without a throw: a text that
// is not JSON is an answer the caller handles, never an exception that escapes it.

/** The value a JSON text holds, or undefined when the text is not JSON (`null` is a value). */
export function parseJson(text: string): { value: unknown } | undefined {
  try {
    return { value: JSON.parse(text) as unknown };
  } catch {
    return undefined;
  }
}
