import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { deflateSync } from "node:zlib";
import { BUILD_BIN, makeHome, startApp } from "../lib/webdriver.mjs";

const IDENTIFIER = "app.yorl.desktop";

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/** A PNG of `width` x `height` RGB pixels of one colour. */
function png(width, height, [r, g, b]) {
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

/** One second of 8 kHz, 8-bit mono PCM: a WAV file a media element seeks with ranges. */
function wav(seconds) {
  const samples = 8000 * seconds;
  const out = Buffer.alloc(44 + samples);
  out.write("RIFF", 0, "latin1");
  out.writeUInt32LE(36 + samples, 4);
  out.write("WAVEfmt ", 8, "latin1");
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20); // PCM
  out.writeUInt16LE(1, 22); // mono
  out.writeUInt32LE(8000, 24);
  out.writeUInt32LE(8000, 28);
  out.writeUInt16LE(1, 32);
  out.writeUInt16LE(8, 34);
  out.write("data", 36, "latin1");
  out.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; i++) out[44 + i] = 128 + Math.round(60 * Math.sin(i / 10));
  return out;
}

/** Stores the files as bodies in the application folder's response store; answers their ids. */
function seedBodies(home, bodies) {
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
      env: { ...process.env, YORL_CONTENT_SEED: requestFile, YORL_CONTENT_SEED_DATA: path.join(home.data, IDENTIFIER) },
      stdio: "ignore",
    });
    return JSON.parse(readFileSync(`${requestFile}.ids.json`, "utf8"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("stored media through the yorl-content scheme", () => {
  let app;
  let home;
  let image;
  let audio;
  let page;
  const picture = png(7, 5, [200, 40, 10]);
  const sound = wav(2);

  before(async () => {
    home = makeHome();
    // An SVG document whose script tries the command bridge: as a page of its own it would run.
    const svg = `<svg xmlns="http://www.w3.org/2000/svg"><script>
      fetch("ipc://localhost/response_content_release", {method: "POST", headers: {"content-type": "application/json"},
        body: JSON.stringify({reference: {id: "${"%IMAGE%"}", byteLength: 0, complete: true}})})
        .then(r => r.json().then(b => parent.postMessage({status: r.status, body: b}, "*")),
              e => parent.postMessage({error: String(e)}, "*"));
    </script></svg>`;
    [image, audio] = seedBodies(home, [
      { bytes: picture, mediaType: "image/png" },
      { bytes: sound, mediaType: "audio/wav" },
    ]);
    [page] = seedBodies(home, [{ bytes: Buffer.from(svg.replace("%IMAGE%", image)), mediaType: "image/svg+xml" }]);
    app = await startApp({ env: home.env });
    await app.waitFor(async () => (await app.textOf("h1")) === "Yorl", { what: "the interface" });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("shows a stored image in an <img> element", async () => {
    const shown = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = document.createElement("img");
       img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
       img.onerror = () => done({ error: true });
       img.src = "yorl-content://localhost/" + encodeURIComponent(arguments[0]);
       document.body.appendChild(img);`,
      [image],
    );
    assert.deepEqual(shown, { width: 7, height: 5 });
  });

  it("serves byte ranges to a media element that seeks", async () => {
    const played = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const audio = document.createElement("audio");
       audio.preload = "metadata";
       const timer = setTimeout(() => done({ timeout: true, error: audio.error && audio.error.code }), 10000);
       audio.onerror = () => { clearTimeout(timer); done({ error: audio.error && audio.error.code }); };
       audio.onloadedmetadata = () => {
         audio.onseeked = () => { clearTimeout(timer); done({ duration: audio.duration, at: audio.currentTime,
           seekable: audio.seekable.length > 0 ? audio.seekable.end(0) : 0 }); };
         audio.currentTime = 1.5;
       };
       audio.src = "yorl-content://localhost/" + arguments[0];
       document.body.appendChild(audio);`,
      [audio],
    );
    assert.ok(!played.error && !played.timeout, JSON.stringify(played));
    assert.ok(Math.abs(played.duration - 2) < 0.05, JSON.stringify(played));
    assert.ok(played.seekable > 1.9, JSON.stringify(played));
    assert.ok(Math.abs(played.at - 1.5) < 0.05, JSON.stringify(played));
  });

  it("never lets a page from the scheme call a command", async () => {
    const messages = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const seen = [];
       window.addEventListener("message", (e) => seen.push(e.data));
       const frame = document.createElement("iframe");
       frame.src = "yorl-content://localhost/" + arguments[0];
       document.body.appendChild(frame);
       setTimeout(() => done(seen), 3000);`,
      [page],
    );
    for (const message of messages) {
      assert.deepEqual(message, {
        status: 400,
        body: "Command response_content_release is only available to the application's own page",
      });
    }
    // The main frame cannot be taken to the scheme either.
    await app.execute(`location.href = "yorl-content://localhost/" + arguments[0];`, [page]);
    await new Promise((r) => setTimeout(r, 1000));
    assert.match(await app.url(), /^yorl:\/\/localhost\//);
    // The image is still stored: nothing released it.
    const answer = await app.invokeFromPage("response_content_inspect", {
      reference: { id: image, byteLength: picture.length, complete: true },
    });
    assert.deepEqual(answer, { ok: true, status: 200, body: { size: picture.length, mediaType: "image/png", lineCount: answer.body.lineCount, maxLineBytes: answer.body.maxLineBytes } });
  });
});
