// A text's size as the host and the wire count it: its UTF-8 bytes.

/**
 * The bytes of the text's UTF-8 form, counted without encoding it. A lone surrogate counts as
 * the 3 bytes of the replacement character it is encoded as.
 */
export function utf8Length(text: string): number {
  // Every UTF-16 unit is at most 3 bytes: ASCII, the common case, adds nothing to its 1.
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      // A pair is 4 bytes for its 2 units.
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 2;
        i += 1;
      } else bytes += 2;
    } else bytes += 2;
  }
  return bytes;
}
