// @vitest-environment node
// A command imported from cURL must become the request cURL itself would send: each command of
// the corpus goes once through the real curl and once through import, compile and the
// transport, both to the same echo server, and what the server received is compared.
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { promisify } from "node:util";
import { createRequest, type Request } from "@/model/workspace";
import { compileRequest } from "@/engine/http/compile";
import { curlSecretsToVariables, parseCurlCommand } from "./curl";
import { effectiveRequest } from "@/engine/http/effective-request";
import { performExchange } from "@/engine/http/transport";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type Received,
} from "@/engine/http/testing/loopback";

const run = promisify(execFile);
const CORPUS = process.env.YORL_CURL_CORPUS ?? new URL("./__fixtures__/curl-commands.txt", import.meta.url).pathname;
const hasCurl = existsSync("/usr/bin/curl") || existsSync("/usr/local/bin/curl");

const commands = readFileSync(CORPUS, "utf8")
  .split("\n")
  .map((line) => line.trim())
  .filter((line) => line !== "" && !line.startsWith("#"));

/** Header names the command sets itself; what each client adds on its own is not compared. */
function commandHeaderNames(request: Request): string[] {
  const names = request.headers.map((row) => row.name.toLowerCase());
  if (request.auth.type === "basic" || request.auth.type === "bearer") names.push("authorization");
  if (request.auth.type === "api-key" && request.auth.apiKey.placement === "header") {
    names.push(request.auth.apiKey.name.toLowerCase());
  }
  return [...new Set(names)].filter((name) => name !== "content-type").sort();
}

function headerValues(received: Received, name: string): string[] {
  return received.headers.filter(([n]) => n.toLowerCase() === name).map(([, value]) => value);
}

const formPairs = (text: string) => [...new URLSearchParams(text)];
const mediaType = (received: Received) =>
  headerValues(received, "content-type")[0]?.split(";")[0]?.trim().toLowerCase();

/** What a server reads of the request: form bodies and queries as their decoded pairs. */
function reading(received: Received, names: readonly string[]) {
  const [path, query = ""] = received.url.split(/\?(.*)/s);
  const type = mediaType(received);
  return {
    method: received.method,
    path,
    query: formPairs(query),
    headers: names.map((name) => [name, headerValues(received, name)]),
    mediaType: received.body.length > 0 ? type : undefined,
    body:
      type === "application/x-www-form-urlencoded"
        ? formPairs(received.body.toString())
        : received.body.toString("base64"),
  };
}

describe.skipIf(!hasCurl)("cURL commands imported as cURL sends them", () => {
  it.each(commands)("%s", async (line) => {
    const server = await startLoopbackServer();
    try {
      const command = line.replaceAll("ORIGIN", server.origin);
      await run("/bin/sh", ["-c", `${command} --silent --output /dev/null`]);
      const byCurl = server.received[0]!;

      const parsed = parseCurlCommand(command, createRequest());
      const { request, variables } = curlSecretsToVariables(parsed, { variables: [], environments: [] }, []);
      const values = Object.fromEntries(variables.map((variable) => [variable.name, variable.value ?? ""]));
      const compiled = await compileRequest(effectiveRequest(request, "http", { headers: [], auth: [] }), {
        variables: values,
        sensitiveVariableNames: Object.keys(values),
      });
      const store = new MemoryContentStore();
      await performExchange(compiled.request, { transport: loopbackTransport(store), content: store });
      const byImport = server.received[1]!;

      const names = commandHeaderNames(parsed.request);
      expect(reading(byImport, names)).toEqual(reading(byCurl, names));
    } finally {
      await server.close();
    }
  });
});
