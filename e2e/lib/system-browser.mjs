// The system browser of a test home: a desktop entry registered as the default handler of
// http and https addresses in the home's own XDG folders, whose program only writes down each
// address it is given. The application opens pages through the system's default handler as
// it would on a user's desktop; the test reads what was opened and plays the browser itself.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

/** Installs the recording browser into a home made by `makeHome`. */
export function installRecordingBrowser(home) {
  const log = path.join(home.base, "opened-addresses.txt");
  const program = path.join(home.base, "recording-browser");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(program, 0o755);
  const applications = path.join(home.data, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, "yorl-recording-browser.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Recording browser",
      `Exec=${program} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  writeFileSync(
    path.join(home.config, "mimeapps.list"),
    [
      "[Default Applications]",
      "x-scheme-handler/http=yorl-recording-browser.desktop",
      "x-scheme-handler/https=yorl-recording-browser.desktop",
      "",
    ].join("\n"),
  );
  return {
    /** Every address opened so far, in order. */
    opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
  };
}
