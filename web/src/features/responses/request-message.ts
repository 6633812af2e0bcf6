// The request as an HTTP/1.1 message: what the Request tab shows of an exchange.
import type { RequestSnapshot } from "@/features/requests/exchange";
import { base64ToBytes } from "@/lib/base64";

function bodyText(snapshot: Pick<RequestSnapshot, "bodyBase64">): string {
  if (snapshot.bodyBase64 === null || snapshot.bodyBase64 === "") return "";
  try {
    return new TextDecoder().decode(base64ToBytes(snapshot.bodyBase64));
  } catch {
    return "";
  }
}

export function formatRequestMessage(
  snapshot: Pick<RequestSnapshot, "url" | "method" | "headers" | "bodyBase64">,
): string {
  let target: string;
  let host = "";
  try {
    const url = new URL(snapshot.url);
    target = `${url.pathname || "/"}${url.search}`;
    host = url.host;
  } catch {
    target = snapshot.url || "/";
  }
  const lines = [`${snapshot.method} ${target} HTTP/1.1`];
  if (!snapshot.headers.some(([name]) => name.toLowerCase() === "host") && host !== "") lines.push(`Host: ${host}`);
  for (const [name, value] of snapshot.headers) lines.push(`${name}: ${value}`);
  const body = bodyText(snapshot);
  if (body !== "") lines.push("", body);
  return lines.join("\n");
}
