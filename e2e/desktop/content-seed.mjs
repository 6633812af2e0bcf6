// Puts bodies into the response store of a test home's application folder before the
// application starts: the interface has no way of its own to store a body of a chosen media
// type, so the content test executable does it (its ContentSeedSeam entry).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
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
