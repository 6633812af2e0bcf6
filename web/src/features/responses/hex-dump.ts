import { base64ToBytes } from "@/lib/base64";

const BYTES_PER_LINE = 16;
// Sixteen bytes of two digits and fifteen separating spaces.
const HEX_COLUMN_WIDTH = 47;

/** Offset, hexadecimal bytes and printable characters, sixteen bytes a line. */
export function hexDump(bodyBase64: string): string {
  const bytes = base64ToBytes(bodyBase64);
  const lines: string[] = [];
  for (let offset = 0; offset < bytes.length; offset += BYTES_PER_LINE) {
    const row = bytes.subarray(offset, offset + BYTES_PER_LINE);
    const hex = Array.from(row, (byte) => byte.toString(16).padStart(2, "0")).join(" ");
    const printable = Array.from(row, (byte) => (byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : ".")).join("");
    lines.push(`${offset.toString(16).padStart(8, "0")}  ${hex.padEnd(HEX_COLUMN_WIDTH, " ")}  |${printable}|`);
  }
  return lines.join("\n");
}
