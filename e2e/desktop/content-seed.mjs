// Puts bodies into the response store of a test home's application folder before the
// application starts: the interface has no way of its own to store a body of a chosen media
// type, so the content test executable does it (its ContentSeedSeam entry).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { BUILD_BIN } from "../lib/webdriver.mjs";

const IDENTIFIER = "app.yorl.desktop";

/** Stores the files as bodies in the application folder's response store; answers their ids. */
export function seedBodies(home, bodies) {
  const dir = mkdtempSync(path.join(tmpdir(), "yorl-seed-"));
  try {
    const request = bodies.map(({ bytes, mediaType }, i) => {
      const file = path.join(dir, `body-${i}`);
      writeFileSync(file, bytes);
      return { file, mediaType };
    });
    const requestFile = path.join(dir, "seed.json");
    writeFileSync(requestFile, JSON.stringify(request));
    execFileSync(path.join(BUILD_BIN, "yorl_content_tests"), ["--gtest_filter=ContentSeedSeam.*"], {
      env: {
        ...process.env,
        YORL_CONTENT_SEED: requestFile,
        YORL_CONTENT_SEED_DATA: path.join(home.data, IDENTIFIER),
      },
      stdio: "ignore",
    });
    return JSON.parse(readFileSync(`${requestFile}.ids.json`, "utf8"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/** A PNG of `width` x `height` RGB pixels of one colour. */
export function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set([r, g, b], y * (1 + width * 3) + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
