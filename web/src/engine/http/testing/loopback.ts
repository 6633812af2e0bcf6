// For tests: real HTTP servers on 127.0.0.1, and a one-exchange transport that talks to them
// as the native side does (never following redirects, storing every body and answering its
// handle), with a response store in memory that tells which bodies are still held.
import { createServer, request as httpRequest, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { HttpTransport, ResponseContentService } from "@/services";

export interface Received {
  method: string;
  url: string;
  headers: Array<[string, string]>;
  body: Buffer;
}

export interface Reply {
  status?: number;
  headers?: Array<[string, string]>;
  body?: string | Buffer;
  delayMs?: number;
}

/** A route may hold its answer back until the test lets it go. */
export type Route = (received: Received) => Reply | Promise<Reply>;

export interface LoopbackServer {
  origin: string;
  received: Received[];
  route(path: string, handler: Route | Reply): void;
  close(): Promise<void>;
}

function pairs(raw: readonly string[]): Array<[string, string]> {
  const result: Array<[string, string]> = [];
  for (let i = 0; i + 1 < raw.length; i += 2) result.push([raw[i]!, raw[i + 1]!]);
  return result;
}

async function readBody(stream: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of stream) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

export async function startLoopbackServer(host = "127.0.0.1"): Promise<LoopbackServer> {
  const routes = new Map<string, Route>();
  const received: Received[] = [];
  const server: Server = createServer((req, res) => {
    void (async () => {
      const entry: Received = {
        method: req.method ?? "",
        url: req.url ?? "",
        headers: pairs(req.rawHeaders),
        body: await readBody(req),
      };
      received.push(entry);
      const path = entry.url.split("?", 1)[0]!;
      const reply = (await routes.get(path)?.(entry)) ?? { status: 404, body: "not found" };
      if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
      res.writeHead(reply.status ?? 200, (reply.headers ?? []).flat());
      res.end(reply.body ?? "");
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, host, resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://${host}:${port}`,
    received,
    route(path, handler) {
      routes.set(path, typeof handler === "function" ? handler : () => handler);
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** Bodies by content id, as the native response store would hold them. */
export class MemoryContentStore implements Pick<ResponseContentService, "readRange" | "release"> {
  readonly bodies = new Map<string, Buffer>();
  private next = 1;

  store(bytes: Buffer) {
    const id = `content-${String(this.next++).padStart(32, "0")}`;
    this.bodies.set(id, bytes);
    let maxLineBytes = 0;
    let lineCount = bytes.length === 0 ? 0 : 1;
    let start = 0;
    for (let i = 0; i < bytes.length; i += 1) {
      if (bytes[i] === 0x0a) {
        maxLineBytes = Math.max(maxLineBytes, i - start);
        start = i + 1;
        if (i + 1 < bytes.length) lineCount += 1;
      }
    }
    maxLineBytes = Math.max(maxLineBytes, bytes.length - start);
    return { id, byteLength: bytes.length, lineCount, maxLineBytes, complete: true };
  }

  readRange = async (reference: { id: string }, range: unknown) => {
    const body = this.bodies.get(reference.id);
    if (!body) throw new Error("Response content was not found");
    const { offset, length } = range as { offset: number; length: number };
    const slice = body.subarray(offset, offset + length);
    return { offset, bytesRead: slice.length, content: slice.toString("base64"), complete: true };
  };

  release = async (reference: { id: string }) => {
    this.bodies.delete(reference.id);
  };
}

/** One exchange per call, every body stored; the settings it was given are kept for tests. */
export function loopbackTransport(
  store: MemoryContentStore,
  calls: Array<Record<string, unknown>> = [],
): HttpTransport {
  return async (request, options = {}) => {
    calls.push(request);
    const { url, method, headers, bodyBase64, transportSettings } = request as {
      url: string;
      method: string;
      headers: Array<[string, string]>;
      bodyBase64: string | null;
      transportSettings: { timeoutMs: number };
    };
    const started = performance.now();
    // Raw headers go out exactly as given; like any HTTP client, add Host when the request has none.
    const raw = headers.some(([name]) => name.toLowerCase() === "host")
      ? headers
      : [["Host", new URL(url).host], ...headers];
    return new Promise((resolve, reject) => {
      const outgoing = httpRequest(url, { method, headers: raw.flat() }, (res) => {
        const headersAt = performance.now();
        void readBody(res).then((body) => {
          const durationMs = Math.trunc(performance.now() - started);
          resolve({
            status: res.statusCode ?? 0,
            statusText: res.statusMessage ?? "",
            headers: pairs(res.rawHeaders).map(([name, value]): [string, string] => [name.toLowerCase(), value]),
            durationMs,
            headersDurationMs: Math.min(durationMs, Math.trunc(headersAt - started)),
            content: store.store(body),
          });
        }, reject);
      });
      outgoing.setTimeout(transportSettings.timeoutMs, () => {
        outgoing.destroy();
        reject(new Error("Request timed out."));
      });
      options.signal?.addEventListener("abort", () => {
        outgoing.destroy();
        reject(new Error("Request cancelled."));
      });
      outgoing.on("error", reject);
      outgoing.end(bodyBase64 === null ? undefined : Buffer.from(bodyBase64, "base64"));
    });
  };
}
