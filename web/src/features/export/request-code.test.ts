// @vitest-environment node
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { bytesToBase64 } from "@/lib/base64";
import type { RequestSnapshot } from "@/engine/http/exchange";
import { compileRequest } from "@/engine/http/compile";
import { effectiveRequest } from "@/engine/http/effective-request";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
  type Received,
} from "@/engine/http/testing/loopback";
import { performExchange } from "@/engine/http/transport";
import { createRequest } from "@/model/workspace";
import { prepareRequestCode } from "./prepare-request-code";
import { formatRequestCode, formatRequestMessage, requestBodyText } from "./request-code";

const runAsync = promisify(execFile);
const textBody = (text: string) => bytesToBase64(new TextEncoder().encode(text));

function snapshot(patch: Partial<RequestSnapshot> = {}): RequestSnapshot {
  return { url: "https://api.example.test/items?page=2", method: "GET", headers: [], bodyBase64: null, ...patch };
}

const folders: string[] = [];
afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

/**
 * Runs the exported command in a real bash inside an empty folder, with the program replaced by
 * a function that prints the arguments bash handed it; answers those arguments and the folder.
 */
function runInBash(command: string, program: "curl" | "wget"): { argv: string[]; folder: string } {
  const folder = mkdtempSync(join(tmpdir(), "yorl-export-"));
  folders.push(folder);
  const script = `${program}() { printf '%s\\0' "$@"; }\n${command}\n`;
  const output = execFileSync("bash", ["--norc", "--noprofile", "-c", script], { cwd: folder, encoding: "utf8" });
  return { argv: output.split("\0").slice(0, -1), folder };
}

describe("shell request code", () => {
  const hostile = snapshot({
    method: "X$(id)`touch p`",
    url: "https://api.example.test/a?x=1&y=$(touch q)",
    headers: [
      ["X-Quote", "it's"],
      ["X-Dollar", "$HOME `touch r`"],
    ],
    bodyBase64: textBody(`{"name":"it's", "cmd":"$(touch s)"}\n`),
  });
  const body = `{"name":"it's", "cmd":"$(touch s)"}\n`;

  it.each([
    {
      program: "curl" as const,
      expected: [
        "--request",
        "X$(id)`touch p`",
        "--header",
        "X-Quote: it's",
        "--header",
        "X-Dollar: $HOME `touch r`",
        "--data-raw",
        body,
        // The URL as the application sends it: the space is encoded, the rest stays inert text.
        "https://api.example.test/a?x=1&y=$(touch%20q)",
      ],
    },
    {
      program: "wget" as const,
      expected: [
        "--method=X$(id)`touch p`",
        "--header=X-Quote: it's",
        "--header=X-Dollar: $HOME `touch r`",
        `--body-data=${body}`,
        "--output-document=-",
        // The URL as the application sends it: the space is encoded, the rest stays inert text.
        "https://api.example.test/a?x=1&y=$(touch%20q)",
      ],
    },
  ])("$program: bash hands over every value literally and runs nothing", ({ program, expected }) => {
    const { argv, folder } = runInBash(formatRequestCode(hostile, program), program);
    expect(argv).toEqual(expected);
    expect(readdirSync(folder)).toEqual([]);
    expect(existsSync(join(folder, "p"))).toBe(false);
  });

  it("writes a single quote as close, escaped quote, reopen", () => {
    const code = formatRequestCode(snapshot({ headers: [["X-Quote", "it's"]] }), "curl");
    expect(code).toContain(`--header 'X-Quote: it'\\''s'`);
    expect(code.split(" \\\n")).toEqual([
      "curl",
      "  --request 'GET'",
      `  --header 'X-Quote: it'\\''s'`,
      "  'https://api.example.test/items?page=2'",
    ]);
  });
});

describe("body text of a snapshot", () => {
  it.each([
    { name: "UTF-8 text", patch: { bodyBase64: textBody("héllo") }, expected: "héllo" },
    {
      name: "invalid UTF-8",
      patch: { bodyBase64: bytesToBase64(new Uint8Array([0xff, 0xfe, 0x41])) },
      expected: "<binary body: 3 bytes>",
    },
    {
      name: "a file",
      patch: {
        bodySummary: { kind: "file" as const, fileName: "photo.png", byteLength: 2048, mediaType: "image/png" },
      },
      expected: "<binary file: photo.png, 2048 bytes>",
    },
    {
      name: "multipart with files",
      patch: {
        bodySummary: {
          kind: "multipart" as const,
          partCount: 3,
          files: [
            { fileName: "a.txt", byteLength: 5, mediaType: "text/plain" },
            { fileName: "b.bin", byteLength: 9, mediaType: "application/octet-stream" },
          ],
        },
      },
      expected:
        "<multipart body: 3 parts; files: a.txt (5 bytes, text/plain), b.bin (9 bytes, application/octet-stream)>",
    },
    {
      name: "multipart without files",
      patch: { bodySummary: { kind: "multipart" as const, partCount: 1, files: [] } },
      expected: "<multipart body: 1 parts>",
    },
    { name: "no body", patch: {}, expected: "" },
  ])("$name", ({ patch, expected }) => {
    expect(requestBodyText(snapshot(patch))).toBe(expected);
  });

  it("describes a file body in every format without reading it", () => {
    const file = snapshot({
      method: "PUT",
      bodySummary: { kind: "file", fileName: "dump.bin", byteLength: 10, mediaType: "application/octet-stream" },
    });
    for (const format of ["curl", "wget", "http"] as const) {
      expect(formatRequestCode(file, format)).toContain("<binary file: dump.bin, 10 bytes>");
    }
  });
});

describe("HTTP/1.1 message", () => {
  it.each([
    {
      name: "adds Host with the port and keeps the query",
      snap: snapshot({ url: "http://127.0.0.1:8080/v1/x?q=1", headers: [["Accept", "*/*"]] }),
      expected: "GET /v1/x?q=1 HTTP/1.1\nHost: 127.0.0.1:8080\nAccept: */*",
    },
    {
      name: "an empty path is /",
      snap: snapshot({ url: "https://example.test" }),
      expected: "GET / HTTP/1.1\nHost: example.test",
    },
    {
      name: "an explicit Host header in any case is the only one",
      snap: snapshot({ url: "https://example.test/", headers: [["host", "other.test"]] }),
      expected: "GET / HTTP/1.1\nhost: other.test",
    },
    {
      name: "a body follows an empty line",
      snap: snapshot({ method: "POST", url: "https://example.test/p", bodyBase64: textBody('{"a":1}') }),
      expected: 'POST /p HTTP/1.1\nHost: example.test\n\n{"a":1}',
    },
  ])("$name", ({ snap, expected }) => {
    expect(formatRequestMessage(snap)).toBe(expected);
  });
});

describe("the exported command run by the real curl and wget", () => {
  let server: LoopbackServer;
  let store: MemoryContentStore;
  beforeEach(async () => {
    server = await startLoopbackServer();
    server.route("/checks/%7Bcheck_id%7D", { body: "ok" });
    store = new MemoryContentStore();
  });
  afterEach(() => server.close());

  const body = (type: "text" | "json", text: string) => ({
    ...createRequest().body,
    type,
    ...(type === "text" ? { text } : { json: text }),
  });
  const received = (entry: Received, names: readonly string[]) => ({
    method: entry.method,
    url: entry.url,
    body: entry.body.toString(),
    headers: names.map((name) => entry.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1]),
  });

  it.each([
    {
      name: "a text body that starts with @",
      patch: { method: "POST", url: "/checks/{check_id}", body: body("text", "@/etc/hostname") },
    },
    {
      name: "braces and brackets in the URL",
      patch: { method: "GET", url: "/checks/{check_id}?tags[]=a&range=[1-2]" },
    },
    {
      name: "a JSON body over several lines with quotes",
      patch: {
        method: "PUT",
        url: "/checks/{check_id}",
        headers: [{ id: "header-1", name: "X-Note", value: "it's {a} [b]", enabled: true }],
        body: body("json", `{\n  "say": "it's \\"quoted\\"",\n  "at": "@home"\n}\n`),
      },
    },
  ])("$name: curl and wget send what the application sends", async ({ patch }) => {
    const draft = effectiveRequest({ ...createRequest(), ...patch, url: `${server.origin}${patch.url}` }, "http", {
      headers: [],
      auth: [],
    });
    const { revealed } = await prepareRequestCode(draft, {});
    const compiled = await compileRequest(draft, {});
    await performExchange(compiled.request, { transport: loopbackTransport(store), content: store });
    const names = revealed.headers.map(([name]) => name);
    const sent = received(server.received[0]!, names);

    for (const program of ["curl", "wget"] as const) {
      const command = formatRequestCode(revealed, program);
      const folder = mkdtempSync(join(tmpdir(), "yorl-export-"));
      folders.push(folder);
      // Asynchronously: the server answering the command runs in this same process.
      await runAsync("bash", ["--norc", "--noprofile", "-c", `${command} >/dev/null 2>&1`], {
        cwd: folder,
        timeout: 20_000,
      });
      expect({ program, ...received(server.received.at(-1)!, names) }).toEqual({ program, ...sent });
    }
    expect(server.received).toHaveLength(3);
  });
});
