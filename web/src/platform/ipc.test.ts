import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "@/lib/errors";
import { Channel, CHANNEL_MARKER, invoke, listen, sendAhead } from "./ipc";

type Deliver = (delivery: unknown) => void;
const deliver = (globalThis as unknown as { __yorlIpc: { deliver: Deliver } }).__yorlIpc.deliver;

afterEach(() => {
  vi.unstubAllGlobals();
});

function answer(status: number, type: string, body: BodyInit) {
  return new Response(body, { status, headers: { "content-type": type } });
}

describe("invoke", () => {
  it("posts JSON arguments to the percent-encoded command and returns the JSON answer", async () => {
    const fetchMock = vi.fn(async () => answer(200, "application/json", '"0.2.2"'));
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("plugin:app|version", { a: 1 })).resolves.toBe("0.2.2");
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("ipc://localhost/plugin%3Aapp%7Cversion");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"a":1}');
    expect((init.headers as Record<string, string>)["content-type"]).toBe("application/json");
  });

  it("sends raw bytes with the caller's headers and returns raw answers as ArrayBuffer", async () => {
    const fetchMock = vi.fn(async () => answer(200, "application/octet-stream", new Uint8Array([1, 2, 3])));
    vi.stubGlobal("fetch", fetchMock);
    const result = await invoke<ArrayBuffer>("request_file_append", new Uint8Array([9, 8]), {
      headers: { "x-yorl-file-id": "f", "x-yorl-file-offset": "0" },
    });
    expect([...new Uint8Array(result)]).toEqual([1, 2, 3]);
    const init = (fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(init.headers).toMatchObject({ "x-yorl-file-id": "f", "content-type": "application/octet-stream" });
  });

  it.each([
    ["a sentence", answer(400, "application/json", '"Command x not found"'), "Command x not found"],
    ["an unreadable body", answer(400, "text/plain", "boom"), "Command x failed"],
    ["a non-string body", answer(400, "application/json", "{}"), "Command x failed"],
    ["an empty sentence", answer(400, "application/json", '""'), "Command x failed"],
  ])("rejects with a command error carrying the one sentence for %s", async (_name, response, sentence) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => response),
    );
    const failure: unknown = await invoke("x").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({ name: "CommandError", message: sentence, command: "x" });
  });

  it("rejects with a command error when the application cannot be reached", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Load failed"))),
    );
    await expect(invoke("start_http")).rejects.toThrow(
      new CommandError("Command start_http could not reach the application", "start_http"),
    );
  });
});

describe("commands sent ahead", () => {
  const shell = globalThis as unknown as { __YORL_SHELL__?: unknown };
  afterEach(() => {
    delete shell.__YORL_SHELL__;
  });

  it("are sent once, their answer taken by the first call without arguments, and later calls send again", async () => {
    shell.__YORL_SHELL__ = { kind: "yorl-desktop", platform: "linux" };
    let answered = 0;
    const fetchMock = vi.fn(async () => answer(200, "application/json", String(++answered)));
    vi.stubGlobal("fetch", fetchMock);
    sendAhead("load_persistence");
    sendAhead("load_persistence");
    expect(fetchMock).toHaveBeenCalledTimes(1);
    // A call with arguments is another question: it is sent, and leaves the early answer waiting.
    await expect(invoke("load_persistence", { id: "x" })).resolves.toBe(2);
    await expect(invoke("load_persistence")).resolves.toBe(1);
    await expect(invoke("load_persistence")).resolves.toBe(3);
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it("hand a refused or unreachable early answer to its caller as any call's, and nothing outside the shell", async () => {
    shell.__YORL_SHELL__ = { kind: "yorl-desktop", platform: "linux" };
    vi.stubGlobal(
      "fetch",
      vi
        .fn()
        .mockResolvedValueOnce(answer(400, "application/json", '"The store is locked."'))
        .mockRejectedValueOnce(new TypeError("Load failed")),
    );
    sendAhead("load_persistence");
    sendAhead("list_request_history");
    await expect(invoke("load_persistence")).rejects.toThrow(
      new CommandError("The store is locked.", "load_persistence"),
    );
    await expect(invoke("list_request_history")).rejects.toThrow(
      new CommandError("Command list_request_history could not reach the application", "list_request_history"),
    );

    delete shell.__YORL_SHELL__;
    const outside = vi.fn();
    vi.stubGlobal("fetch", outside);
    sendAhead("load_project");
    expect(outside).not.toHaveBeenCalled();
  });
});

describe("channels and events", () => {
  it("serialises a channel as its marker and delivers its messages in order until closed", () => {
    const seen: unknown[] = [];
    const channel = new Channel<number>((m) => seen.push(m));
    expect(JSON.parse(JSON.stringify({ onEvent: channel }))).toEqual({ onEvent: { [CHANNEL_MARKER]: channel.id } });
    deliver({ channel: channel.id, message: 1 });
    deliver({ channel: channel.id, message: 2 });
    channel.close();
    deliver({ channel: channel.id, message: 3 });
    expect(seen).toEqual([1, 2]);
  });

  it("delivers events to every listener until it stops listening", () => {
    const seen: unknown[] = [];
    const stop = listen("project-files-changed", (p) => seen.push(p));
    deliver({ event: "project-files-changed", payload: [{ id: "a", paths: ["*"] }] });
    deliver({ event: "other", payload: 1 });
    stop();
    deliver({ event: "project-files-changed", payload: [] });
    expect(seen).toEqual([[{ id: "a", paths: ["*"] }]]);
  });
});
