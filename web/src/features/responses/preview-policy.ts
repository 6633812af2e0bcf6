// The policy every previewed HTML response runs under: nothing is fetched from anywhere, no
// form is sent and no base URL changes where relative links point. The frame itself is
// sandboxed without any permission, so scripts do not run either.

export const PREVIEW_CONTENT_SECURITY_POLICY =
  "default-src 'none'; img-src data: blob:; media-src data: blob:; font-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'";

/**
 * The document with the policy as the first element of its head. The document is parsed and
 * written again rather than searched for a "<head" text: a comment, a script string or an
 * element in front of the real head would otherwise receive the policy, or let a resource
 * load before it.
 */
export function withPreviewSecurityPolicy(html: string): string {
  const document = new DOMParser().parseFromString(html, "text/html");
  const meta = document.createElement("meta");
  meta.setAttribute("http-equiv", "Content-Security-Policy");
  meta.setAttribute("content", PREVIEW_CONTENT_SECURITY_POLICY);
  document.head.prepend(meta);
  const doctype = document.doctype ? `<!DOCTYPE ${document.doctype.name}>` : "";
  return doctype + document.documentElement.outerHTML;
}
