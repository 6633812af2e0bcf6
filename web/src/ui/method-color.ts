// The colour an HTTP method name is drawn in, wherever a request shows its method.

const METHOD_COLORS: Readonly<Record<string, string>> = Object.freeze({
  GET: "text-method-get",
  POST: "text-method-post",
  PUT: "text-method-put",
  PATCH: "text-method-patch",
  DELETE: "text-method-delete",
  HEAD: "text-method-head",
  OPTIONS: "text-method-options",
  QUERY: "text-action-brand",
});

/** The colour classes of an HTTP method name; methods without a colour of their own stay secondary. */
export function methodColor(method: string): { text: string } {
  return { text: METHOD_COLORS[method.toUpperCase()] ?? "text-content-secondary" };
}
