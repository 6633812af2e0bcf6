// The size of a body or a response as people read it, in every list and panel that shows one.

const KIB = 1024;

/** A byte count for people: bytes below 1 KB, then KB, MB and GB with one decimal. */
export function formatBytes(n: number): string {
  if (n < KIB) return `${n} B`;
  if (n < KIB * KIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < KIB * KIB * KIB) return `${(n / (KIB * KIB)).toFixed(1)} MB`;
  return `${(n / (KIB * KIB * KIB)).toFixed(1)} GB`;
}
