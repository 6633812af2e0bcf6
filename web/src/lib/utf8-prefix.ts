// Outside text that a sentence repeats is cut to a number of bytes, never inside a character.

/**
 * The text as a sentence quotes it: whole when its UTF-8 form has at most `maxBytes` bytes,
 * otherwise its longest prefix of whole characters that fits, followed by "…".
 */
export function utf8Prefix(text: string, maxBytes: number): string {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= maxBytes) return text;
  let cut = maxBytes;
  // Step back over continuation bytes to the start of the character the limit falls in.
  while (cut > 0 && (bytes[cut]! & 0xc0) === 0x80) cut -= 1;
  return `${new TextDecoder().decode(bytes.subarray(0, cut))}…`;
}
