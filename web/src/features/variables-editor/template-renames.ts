// How a rename of a variable reaches the texts that use it: every {{name}} template, also in
// its percent-encoded form inside URLs.
const ENCODED_TEMPLATE = /%7B%7B[\s\S]*?%7D%7D/gi;
const TEMPLATE = /\{\{([^{}]*)\}\}/g;

function renamePlain(text: string, renames: ReadonlyMap<string, string>): string {
  return text.replace(TEMPLATE, (whole, inner: string) => {
    const target = renames.get(inner.trim());
    if (target === undefined) return whole;
    const lead = /^\s*/.exec(inner)?.[0] ?? "";
    const trail = /\s*$/.exec(inner)?.[0] ?? "";
    return `{{${lead}${target}${trail}}}`;
  });
}

/**
 * The text with every {{name}} of a renamed variable naming the new one, spaces inside the
 * braces kept; percent-encoded templates ("%7B%7B name %7D%7D") are decoded, renamed and encoded
 * again when they changed. A part that does not decode is left as it is.
 */
export function renameTemplateReferences(text: string, renames: ReadonlyMap<string, string>): string {
  if (renames.size === 0) return text;
  let result = text.includes("{{") ? renamePlain(text, renames) : text;
  if (/%7B%7B/i.test(result)) {
    result = result.replace(ENCODED_TEMPLATE, (encoded) => {
      let decoded: string;
      try {
        decoded = decodeURIComponent(encoded);
      } catch {
        return encoded;
      }
      const renamed = renamePlain(decoded, renames);
      return renamed === decoded ? encoded : encodeURIComponent(renamed);
    });
  }
  return result;
}
