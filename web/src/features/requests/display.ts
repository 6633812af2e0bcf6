// Small display helpers shared by every list that shows a sent request.

const KIB = 1024;

/** A byte count for people: bytes below 1 KB, then KB, MB and GB with one decimal. */
export function formatBytes(n: number): string {
  if (n < KIB) return `${n} B`;
  if (n < KIB * KIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < KIB * KIB * KIB) return `${(n / (KIB * KIB)).toFixed(1)} MB`;
  return `${(n / (KIB * KIB * KIB)).toFixed(1)} GB`;
}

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
