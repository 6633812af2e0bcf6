// Every command the desktop services object sends, checked against the native command table
// (native-commands.json, which a native test prints and compares): the command exists, every
// key it sends is one the command decodes, with the JSON type the command expects, and no
// required key is missing. A key renamed on either side fails here or there.
import { File as NodeFile } from "node:buffer";
import { describe, expect, it } from "vitest";
import { completeApplicationServices, createDesktopServices, type DesktopBridge } from "../index";
import table from "./native-commands.json";

interface Argument {
  key: string;
  type: string;
  optional: boolean;
}
const COMMANDS = (table as { commands: Record<string, { arguments: Argument[] }> }).commands;

interface Call {
  command: string;
  args: unknown;
}

function recordingBridge() {
  const calls: Call[] = [];
  const answers: Record<string, unknown> = {
    request_file_create: { id: "file-1" },
    "plugin:event|listen": 1,
  };
  const bridge: DesktopBridge = {
    invoke: (async (command: string, args?: unknown) => {
      calls.push({ command, args });
      return answers[command] ?? null;
    }) as DesktopBridge["invoke"],
    hasChannelBridge: () => true,
    createChannel: () => ({ close() {}, toJSON: () => ({ $yorlChannel: 1 }) }),
    listen: () => () => {},
    platform: () => "linux",
    now: () => 0,
    randomId: () => "op-1",
    nativeAttachmentOf: () => undefined,
    onWindowResize: () => () => {},
  };
  return { bridge, calls };
}

const settle = (promise: Promise<unknown> | unknown) => Promise.resolve(promise).catch(() => undefined);

/** Drives every member of the desktop services object that reaches the native side. */
async function everyCall(): Promise<Call[]> {
  const { bridge, calls } = recordingBridge();
  const services = completeApplicationServices(createDesktopServices(bridge));
  const backend = services.persistenceBackend;
  const reference = { id: `content-${"0".repeat(32)}` };
  const aborted = () => {
    const controller = new AbortController();
    return controller;
  };
  const file = new NodeFile([new Uint8Array(3)], "a.bin", { type: "" }) as unknown as File;

  await settle(backend.load());
  await settle(backend.loadWorkspace("w"));
  await settle(backend.readLocal("w"));
  await settle(backend.commit("w", [{ path: "yorl.yaml", content: "x", expectedRevision: null }], []));
  await settle(backend.reloadResource("w", "yorl.yaml"));
  await settle(backend.setActiveWorkspace("w"));
  await settle(backend.writeGlobal([]));
  await settle(backend.deleteWorkspace("w"));
  await settle(backend.finishMigration());
  await settle(backend.readAttachment?.("w", "a"));
  await settle(backend.attachDirectory?.("w", "/tmp/w"));
  const history = backend.history!;
  await settle(history.append("w", {} as never));
  await settle(history.list("w", {}));
  await settle(history.read("w", "h"));
  await settle(history.existing("w", ["h"]));
  await settle(history.remove("w", {}));
  await settle(history.pin("w", "h", true));
  await settle(history.settings("w"));
  await settle(history.settings("w", 30));
  await settle(history.prune("w"));
  await settle(history.readAttachment?.("w", "h"));
  await settle(services.secureStore.get("yorl/w/a"));
  await settle(services.secureStore.set("yorl/w/a", "v"));
  await settle(services.secureStore.delete("yorl/w/a"));
  await settle(services.secureStore.exists("yorl/w/a"));

  const http = aborted();
  const sending = settle(
    services.httpTransport({ method: "GET", url: "http://127.0.0.1/" } as never, { signal: http.signal }),
  );
  http.abort();
  await sending;

  const content = services.responseContent;
  await settle(content.inspect(reference));
  await settle(content.readRange(reference, { start: 0, end: 1 } as never, "text" as never));
  await settle(content.readLines(reference, null as never, 10));
  for (const run of [
    (signal: AbortSignal) => content.search(reference, { text: "a" } as never, null as never, signal),
    (signal: AbortSignal) => content.format(reference, { kind: "json" } as never, signal),
    (signal: AbortSignal) => content.query(reference, { language: "jq", expression: "." } as never, signal),
  ]) {
    const controller = aborted();
    const running = settle(run(controller.signal));
    controller.abort();
    await running;
  }
  await settle(content.save(reference, { name: "a.bin" } as never));
  await settle(content.release(reference));

  await settle(services.requestBodies.stage(file));
  await settle(services.requestBodies.release({ id: "file-1" }));
  await settle(
    createDesktopServices({
      ...bridge,
      nativeAttachmentOf: () => ({ workspaceId: "w", attachmentId: "a" }),
    }).requestBodies.stage(file),
  );
  await settle(
    services.oauthCallback.authorize({ authorizationUrl: "u", redirectUri: "r", state: "s", sessionId: "o" }),
  );
  await settle(services.oauthCallback.cancel("o"));
  await settle(services.imports.normalize({ kind: "postman" }, "w"));
  await settle(services.downloads.saveInlineResponse("", "a.json", "application/json"));
  await settle(services.workspaceShell.openWorkspaceFolder("w"));
  await settle(services.observability.validateConfig("jaeger", 1, {}));
  await settle(services.observability.integrations("w"));
  const trace = aborted();
  const tracing = settle(services.observability.trace({ traceId: "t" } as never, trace.signal));
  trace.abort();
  await tracing;
  await settle(services.lifecycle.exit());
  return calls;
}

function typeMatches(type: string, value: unknown): boolean {
  switch (type) {
    case "string":
      return typeof value === "string";
    case "boolean":
      return typeof value === "boolean";
    case "number":
      return typeof value === "number";
    case "array":
      return Array.isArray(value);
    case "record":
    case "channel":
      return typeof value === "object" && value !== null;
    default:
      return true;
  }
}

describe("the desktop services object's calls against the native command table", () => {
  it("sends only commands the native side has, with their keys and types", async () => {
    const calls = (await everyCall()).filter((call) => !call.command.startsWith("plugin:"));
    const problems: string[] = [];
    for (const { command, args } of calls) {
      const entry = COMMANDS[command];
      if (!entry) {
        problems.push(`${command}: no such native command`);
        continue;
      }
      if (entry.arguments.some((a) => a.type === "raw")) {
        if (!(args instanceof Uint8Array)) problems.push(`${command}: expects raw bytes`);
        continue;
      }
      const sent = Object.fromEntries(
        Object.entries((args ?? {}) as Record<string, unknown>).filter(([, value]) => value !== undefined),
      );
      for (const [key, value] of Object.entries(sent)) {
        const argument = entry.arguments.find((a) => a.key === key);
        if (!argument) problems.push(`${command}: sends ${key}, which the command does not take`);
        else if (!(value === null && argument.optional) && !typeMatches(argument.type, value))
          problems.push(`${command}: ${key} is not ${argument.type}`);
      }
      for (const argument of entry.arguments) {
        if (!argument.optional && !(argument.key in sent)) problems.push(`${command}: leaves out ${argument.key}`);
      }
    }
    expect(problems).toEqual([]);
    // The drive above reaches every command the interface is meant to use.
    const used = new Set(calls.map((c) => c.command));
    expect([...used].sort()).toEqual(
      expect.arrayContaining(["commit_project", "request_history", "secure_get", "start_http"]),
    );
  });
});
