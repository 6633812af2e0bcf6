// The two snapshots the request code dialog shows: the real compiled request and its masked copy,
// with the workspace jar's cookies merged in as the send would merge them.
import {
  type AuthContext,
  compileRequest,
  type WorkspaceCookieJar,
  type EffectiveRequest,
  type RequestSnapshot,
  maskCookieValues,
  mergeCookieHeaders,
} from "@/engine";

export interface RequestCodeSnapshots {
  revealed: RequestSnapshot;
  masked: RequestSnapshot;
}

/** The snapshot with the jar's cookies merged into one Cookie header, as the send merges them. */
export function withCookies(snapshot: RequestSnapshot, jarText: string, mask: boolean): RequestSnapshot {
  const own = snapshot.headers
    .filter(([name]) => name.toLowerCase() === "cookie")
    .map(([, value]) => value)
    .join("; ");
  const merged = mergeCookieHeaders(own, jarText);
  const headers = snapshot.headers.filter(([name]) => name.toLowerCase() !== "cookie");
  if (merged !== "") headers.push(["Cookie", mask ? maskCookieValues(merged) : merged]);
  return { ...snapshot, headers };
}

export async function prepareRequestCode(
  draft: EffectiveRequest,
  context: AuthContext,
  cookieJar?: Pick<WorkspaceCookieJar, "ready" | "header">,
): Promise<RequestCodeSnapshots> {
  const compiled = await compileRequest(draft, context, { fileMode: "summary" });
  const { traceHeaders: _trace, tracePropagation: _propagation, bodySource: _source, ...revealed } = compiled.request;
  let masked = compiled.displayRequest;
  let real: RequestSnapshot = revealed;
  if (cookieJar && draft.useCookieJar) {
    await cookieJar.ready();
    const jarText = cookieJar.header(revealed.url, "strict");
    real = withCookies(real, jarText, false);
    masked = withCookies(masked, jarText, true);
  }
  return { revealed: real, masked };
}
