import "fake-indexeddb/auto";
import { CommandError } from "@/lib/errors";
import { File as NodeFile } from "node:buffer";
import { vi } from "vitest";
import { RequestHistoryQueue } from "@/features/persistence";
import { assertNotAborted, validateExternalUrl } from "@/services";
import {
  completeApplicationServices,
  createBrowserPreviewServices,
  createDesktopServices,
  type DesktopBridge,
} from "./index";

interface Call {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
}

/** A bridge that records every command and answers from a table of handlers. */
function recordingBridge(answers: Record<string, (args: any) => unknown> = {}, extra: Partial<DesktopBridge> = {}) {
  const calls: Call[] = [];
  const channels: ((message: unknown) => void)[] = [];
  let clock = 0;
  const bridge: DesktopBridge = {
    invoke: (async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      calls.push({ command, args: args instanceof Uint8Array ? args.byteLength : args, headers: options?.headers });
      const answer = answers[command];
      if (!answer) return null;
      return answer(args);
    }) as DesktopBridge["invoke"],
    hasChannelBridge: () => true,
    createChannel: (onmessage) => {
      channels.push(onmessage);
      return { close() {}, toJSON: () => ({ $yorlChannel: channels.length }) };
    },
    listen: () => () => {},
    platform: () => "linux",
    now: () => (clock += 10),
    randomId: () => "op-1",
    nativeAttachmentOf: () => undefined,
    onWindowResize: () => () => {},
    ...extra,
  };
  return { bridge, calls, channels };
}

const response = { status: 200, statusText: "OK", headers: [], durationMs: 1, httpVersion: "HTTP/1.1", bodyBase64: "" };
const timings = { setupMs: 0, networkMs: 0, encryptionMs: 0, sqliteWriteMs: 0, storageBackpressureMs: 0 };

describe("request-body staging", () => {
  // jsdom's Blob cannot read its bytes back; Node's File can, and has the same shape.
  const fileOf = (size: number) => new NodeFile([new Uint8Array(size)], "body.bin", { type: "" }) as unknown as File;
  const answers = { request_file_create: () => ({ id: "file-1" }), request_file_finish: (args: any) => args.reference };

  it("stages an empty file without appends", async () => {
    const { bridge, calls } = recordingBridge(answers);
    await createDesktopServices(bridge).requestBodies.stage(fileOf(0));
    expect(calls.map((c) => c.command)).toEqual(["request_file_create", "request_file_finish"]);
    expect(calls[0]!.args).toEqual({ name: "body.bin", size: 0, mediaType: "application/octet-stream" });
  });

  it("sends 262,144-byte chunks at their offsets", async () => {
    const { bridge, calls } = recordingBridge(answers);
    await createDesktopServices(bridge).requestBodies.stage(fileOf(262_145));
    const appends = calls.filter((c) => c.command === "request_file_append");
    expect(appends.map((c) => [c.args, c.headers])).toEqual([
      [262_144, { "x-yorl-file-id": "file-1", "x-yorl-file-offset": "0" }],
      [1, { "x-yorl-file-id": "file-1", "x-yorl-file-offset": "262144" }],
    ]);
    expect(calls.at(-1)!.command).toBe("request_file_finish");
  });

  it("releases the staged file when aborted after the first chunk", async () => {
    const controller = new AbortController();
    const reason = new DOMException("stop", "AbortError");
    const { bridge, calls } = recordingBridge({ ...answers, request_file_append: () => controller.abort(reason) });
    await expect(createDesktopServices(bridge).requestBodies.stage(fileOf(600_000), controller.signal)).rejects.toBe(
      reason,
    );
    expect(calls.map((c) => c.command)).toEqual(["request_file_create", "request_file_append", "request_file_release"]);
    expect(calls[2]!.args).toEqual({ reference: { id: "file-1" } });
  });

  it("refuses in the browser preview", async () => {
    await expect(createBrowserPreviewServices().requestBodies.stage(fileOf(1))).rejects.toThrow(
      "Native request body handles are unavailable in the browser.",
    );
  });
});

describe("HTTP transport", () => {
  it.each([
    ["without timings", response, undefined],
    [
      "with native time beyond the elapsed time",
      { ...response, pipelineTimings: { ...timings, nativeTotalMs: 1000 } },
      0,
    ],
    ["with native time inside the elapsed time", { ...response, pipelineTimings: { ...timings, nativeTotalMs: 4 } }, 6],
  ])("ipcMs %s", async (_name, answer, ipcMs) => {
    const { bridge } = recordingBridge({ start_http: () => answer });
    const result = await createDesktopServices(bridge).httpTransport({ url: "http://127.0.0.1/" });
    expect(result.pipelineTimings?.ipcMs).toBe(ipcMs);
    if (ipcMs === undefined) expect(result.pipelineTimings).toBeUndefined();
  });

  it("reports valid channel events, drops invalid ones and sends the storage policy", async () => {
    const progress = vi.fn();
    const { bridge, calls, channels } = recordingBridge({
      start_http: () => {
        channels[0]!({ type: "headers", totalBytes: 10 });
        channels[0]!({ type: "mystery" });
        channels[0]!({ type: "progress", receivedBytes: "x" });
        channels[0]!({ type: "progress", receivedBytes: 5, totalBytes: 10 });
        channels[0]!({ type: "complete" });
        return response;
      },
    });
    await createDesktopServices(bridge).httpTransport({ url: "u" }, { onProgress: progress });
    expect(progress.mock.calls).toEqual([
      [{ receivedBytes: 0, totalBytes: 10 }],
      [{ receivedBytes: 5, totalBytes: 10 }],
    ]);
    expect(calls[0]!.args).toMatchObject({
      operationId: "op-1",
      request: { url: "u", responseStorage: { protection: "encrypted" } },
    });
  });

  it("fails at once with the signal's reason and cancels on abort", async () => {
    const controller = new AbortController();
    controller.abort("gone");
    const { bridge, calls } = recordingBridge();
    await expect(createDesktopServices(bridge).httpTransport({}, { signal: controller.signal })).rejects.toBe("gone");
    expect(calls).toEqual([]);

    const live = new AbortController();
    const second = recordingBridge({
      start_http: () => {
        live.abort();
        throw new CommandError("Request cancelled.", "start_http");
      },
    });
    await expect(createDesktopServices(second.bridge).httpTransport({}, { signal: live.signal })).rejects.toThrow(
      new CommandError("Request cancelled.", "start_http"),
    );
    expect(second.calls.map((c) => c.command)).toEqual(["start_http", "cancel_http"]);
  });

  it("fails when the answer does not match its shape", async () => {
    const { bridge } = recordingBridge({ start_http: () => ({ status: "200" }) });
    await expect(createDesktopServices(bridge).httpTransport({})).rejects.toThrow();
  });

  it("releases the stored body of an answer that does not match its shape", async () => {
    const content = { id: "c-stray", byteLength: 3, complete: true };
    const { bridge, calls } = recordingBridge({ start_http: () => ({ status: "200", content }) });
    await expect(createDesktopServices(bridge).httpTransport({})).rejects.toThrow();
    expect(calls.find((c) => c.command === "response_content_release")?.args).toEqual({ reference: content });

    const operation = recordingBridge({
      response_content_format: () => ({ kind: "content", reference: { id: "c-odd", byteLength: "x" } }),
    });
    await expect(
      createDesktopServices(operation.bridge).responseContent.format({ id: "c1", byteLength: 1, complete: true }, {}),
    ).rejects.toThrow();
    expect(operation.calls.map((c) => c.command)).toContain("response_content_release");
  });
});

describe("response content", () => {
  const reference = { id: "c1", byteLength: 1, complete: true };

  it("releases a new body that arrives after an abort, and a search releases nothing", async () => {
    for (const [member, expected] of [
      ["format", ["response_content_format", "cancel_response_content_operation", "response_content_release"]],
      ["search", ["response_content_search", "cancel_response_content_operation"]],
    ] as const) {
      const controller = new AbortController();
      const { bridge, calls } = recordingBridge({
        response_content_format: () => (controller.abort(), { kind: "content", reference: { ...reference, id: "c2" } }),
        response_content_search: () => (controller.abort(), { matches: [] }),
      });
      const content = createDesktopServices(bridge).responseContent;
      const run =
        member === "format"
          ? content.format(reference, {}, controller.signal)
          : content.search(reference, "q", null, controller.signal);
      await expect(run).rejects.toMatchObject({ name: "AbortError", message: "The operation was aborted" });
      expect(calls.map((c) => c.command)).toEqual(expected);
    }
  });

  it("turns a native failure after an abort into the abort error", async () => {
    const controller = new AbortController();
    const { bridge } = recordingBridge({
      response_content_query: () => {
        controller.abort();
        throw new CommandError("Operation cancelled.", "response_content_query");
      },
    });
    await expect(
      createDesktopServices(bridge).responseContent.query(reference, {}, controller.signal),
    ).rejects.toMatchObject({
      name: "AbortError",
    });
  });

  it("refuses in the browser preview, mediaUrl synchronously", async () => {
    const content = createBrowserPreviewServices().responseContent;
    await expect(content.inspect(reference)).rejects.toThrow(
      "Response content handles are not available before Phase 5.",
    );
    expect(() => content.mediaUrl(reference)).toThrow("Native media handles are unavailable in the browser.");
    expect(createDesktopServices(recordingBridge().bridge).responseContent.mediaUrl({ id: "a/b" })).toBe(
      "yorl-content://localhost/a%2Fb",
    );
  });
});

describe("trace lookup", () => {
  it("fails with Cancelled before sending when already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    const { bridge, calls } = recordingBridge();
    await expect(createDesktopServices(bridge).observability.trace({}, controller.signal)).rejects.toMatchObject({
      name: "AbortError",
      message: "Cancelled",
    });
    expect(calls).toEqual([]);
  });
});

describe("external links and saves", () => {
  const refusal = "The provider browser URL must use HTTP or HTTPS without embedded credentials.";

  it.each([
    "javascript:alert(1)",
    "file:///etc/passwd",
    "ftp://example.com/",
    "http://user@example.com/",
    "https://u:p@example.com/",
  ])("refuses %s and opens nothing", async (url) => {
    const { bridge, calls } = recordingBridge();
    await expect(createDesktopServices(bridge).workspaceShell.openExternalUrl(url)).rejects.toThrow(refusal);
    expect(calls).toEqual([]);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await expect(createBrowserPreviewServices().workspaceShell.openExternalUrl(url)).rejects.toThrow(refusal);
    expect(open).not.toHaveBeenCalled();
    open.mockRestore();
  });

  it("opens a validated URL through the opener plugin", async () => {
    const { bridge, calls } = recordingBridge();
    await createDesktopServices(bridge).workspaceShell.openExternalUrl("HTTPS://Example.com");
    expect(calls).toEqual([
      { command: "plugin:opener|open_url", args: { url: "https://example.com/" }, headers: undefined },
    ]);
    expect(() => validateExternalUrl("not a url")).toThrow(
      "The provider browser URL must use HTTP or HTTPS without embedded credentials.",
    );
  });

  it.each([
    ["response", "bin"],
    ["data.JSON", "JSON"],
  ])("saves %s with the extension %s", async (name, extension) => {
    const { bridge, calls } = recordingBridge();
    await createDesktopServices(bridge).downloads.saveInlineResponse("", name, "application/json", {
      dialogTitle: "Save",
    });
    expect(calls[0]!.args).toEqual({ bodyBase64: "", suggestedName: name, extension, dialogTitle: "Save" });
  });
});

describe("services object", () => {
  it("is frozen, reports its runtime and resolves credentials through one cache", async () => {
    const { bridge, calls } = recordingBridge({ secure_get: () => "s3cret" }, { platform: () => "MacIntel" });
    const services = completeApplicationServices(createDesktopServices(bridge));
    expect(Object.isFrozen(services)).toBe(true);
    expect(Object.isFrozen(services.runtime)).toBe(true);
    expect(services.runtime).toEqual({ kind: "desktop", os: "macos" });
    expect(services.persistence.secure.source).toBe(services.secureStore);
    expect(await services.credentialResolver.resolve({ kind: "secret", ref: "yorl/a" })).toBe("s3cret");
    expect(await services.credentialResolver.resolve({ kind: "secret", ref: "yorl/a" })).toBe("s3cret");
    expect(await services.credentialResolver.resolve({ kind: "plain", value: "p" })).toBe("p");
    expect(calls.filter((c) => c.command === "secure_get")).toHaveLength(1);
    expect(completeApplicationServices(createDesktopServices(recordingBridge().bridge)).runtime.os).toBe("other");
    const preview = completeApplicationServices(createBrowserPreviewServices());
    expect(preview.runtime).toEqual({ kind: "browser", os: "other" });
    expect(preview.lifecycle.version).toBeUndefined();
    // The history views find the request history queue over the host's history port.
    expect(services.persistence.history).toBeInstanceOf(RequestHistoryQueue);
    expect(preview.persistence.history).toBeInstanceOf(RequestHistoryQueue);
  });

  it("sends the request history through the bridge it was given", async () => {
    const { bridge, calls } = recordingBridge({ request_history: () => ({ retentionDays: 30 }) });
    const services = completeApplicationServices(createDesktopServices(bridge));
    await services.persistenceBackend.history!.settings("team");
    await services.persistence.history!.prune("team");
    expect(calls).toEqual([
      { command: "request_history", args: { id: "team", action: { operation: "settings" } } },
      { command: "request_history", args: { id: "team", action: { operation: "prune" } } },
    ]);
  });

  it("asks the app plugin for the version", async () => {
    const { bridge, calls } = recordingBridge({ "plugin:app|version": () => "0.2.2" });
    expect(await createDesktopServices(bridge).lifecycle.version!()).toBe("0.2.2");
    expect(calls[0]!.command).toBe("plugin:app|version");
  });

  it("assertNotAborted throws the named abort error", () => {
    const controller = new AbortController();
    expect(() => assertNotAborted(controller.signal)).not.toThrow();
    controller.abort();
    expect(() => assertNotAborted(controller.signal)).toThrow(
      expect.objectContaining({ name: "AbortError", message: "The operation was aborted" }),
    );
  });
});

describe("full-screen observation", () => {
  it("delivers only the latest query's answer while active, and stops on a failed first query", async () => {
    let resize: () => void = () => {};
    const pending: ((value: boolean) => void)[] = [];
    const { bridge } = recordingBridge(
      { "plugin:window|is_fullscreen": () => new Promise<boolean>((resolve) => pending.push(resolve)) },
      { onWindowResize: (listener) => ((resize = listener), () => (resize = () => {})) },
    );
    const seen: boolean[] = [];
    const observing = createDesktopServices(bridge).lifecycle.observeFullscreen!((value) => seen.push(value));
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending[0]!(false);
    const stop = await observing;
    resize();
    resize();
    await vi.waitFor(() => expect(pending).toHaveLength(3));
    pending[1]!(true); // overtaken by the later query: dropped
    pending[2]!(false);
    await vi.waitFor(() => expect(seen).toEqual([false, false]));
    stop();
    resize();
    expect(pending).toHaveLength(3);

    const failing = recordingBridge({
      "plugin:window|is_fullscreen": () => {
        throw new CommandError("Window not found", "plugin:window|is_fullscreen");
      },
    });
    await expect(createDesktopServices(failing.bridge).lifecycle.observeFullscreen!(() => {})).rejects.toThrow(
      new CommandError("Window not found", "plugin:window|is_fullscreen"),
    );
  });
});

describe("window close requests", () => {
  function closeBridge() {
    const listeners = new Map<string, (payload: unknown) => void>();
    const recorded = recordingBridge(
      { "plugin:event|listen": (args: any) => args.handler },
      {
        listen: (event, handler) => {
          expect(event).toBe("close-requested");
          listeners.set(event, handler);
          return () => listeners.delete(event);
        },
      },
    );
    return { ...recorded, listeners, request: () => listeners.get("close-requested")?.({}) };
  }

  it("tells the shell it listens, destroys the window unless prevented, and stops listening", async () => {
    const { bridge, calls, listeners, request } = closeBridge();
    const lifecycle = createDesktopServices(bridge).lifecycle;
    let prevent = false;
    const stop = await lifecycle.onCloseRequested((event) => {
      if (prevent) event.preventDefault();
    });
    const listen = calls.find((c) => c.command === "plugin:event|listen")!;
    expect(listen.args).toMatchObject({ event: "close-requested", target: { kind: "Window", label: "main" } });

    request();
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toContain("plugin:window|destroy"));
    prevent = true;
    request();
    await Promise.resolve();
    await Promise.resolve();
    expect(calls.filter((c) => c.command === "plugin:window|destroy")).toHaveLength(1);

    stop();
    expect(calls.at(-1)).toMatchObject({
      command: "plugin:event|unlisten",
      args: { event: "close-requested", eventId: (listen.args as any).handler },
    });
    expect(listeners.has("close-requested")).toBe(false);
    request(); // nobody listens any more
    expect(calls.filter((c) => c.command === "plugin:window|destroy")).toHaveLength(1);
  });

  it.each([
    [
      "rejects after preventing",
      async (event: { preventDefault(): void }) => (event.preventDefault(), Promise.reject(new Error("exit failed"))),
    ],
    [
      "throws at once",
      () => {
        throw new Error("broken");
      },
    ],
  ])("destroys the window when the handler %s", async (_, handler) => {
    const { bridge, calls, request } = closeBridge();
    await createDesktopServices(bridge).lifecycle.onCloseRequested(handler);
    request();
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toContain("plugin:window|destroy"));
  });

  it("stops listening in the page when the shell refuses the registration", async () => {
    let listening = false;
    const { bridge } = recordingBridge(
      {
        "plugin:event|listen": () => {
          throw new CommandError("Command plugin:event|listen not allowed by ACL", "plugin:event|listen");
        },
      },
      { listen: () => ((listening = true), () => (listening = false)) },
    );
    await expect(createDesktopServices(bridge).lifecycle.onCloseRequested(() => {})).rejects.toThrow(/not allowed/);
    expect(listening).toBe(false);
  });
});
