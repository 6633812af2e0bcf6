// The page side of the desktop shell's command bridge. Every call to the native half goes
// through `invoke`; nothing else in the interface talks to the shell directly.
//
// Protocol (see shell/README.md): a command is a POST to ipc://localhost/<command>, the
// command name percent-encoded. JSON arguments travel as an application/json body; raw
// bytes as an application/octet-stream body with the caller's headers. A 200 answer is
// JSON or raw bytes (by its content type); any other status is a rejection whose JSON body
// is the one sentence the command rejected with. Channels and events arrive through
// `window.__yorlIpc.deliver`, which the shell calls from its main thread in send order.
import { CommandError } from "@/lib/errors";

export const IPC_ORIGIN = "ipc://localhost";
export const CHANNEL_MARKER = "$yorlChannel";

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

interface ShellMarker {
  readonly kind: "yorl-desktop";
  readonly platform: string;
}

type Delivery = { channel: number; message: unknown } | { event: string; payload: unknown };

interface BridgeGlobal {
  __YORL_SHELL__?: ShellMarker;
  __yorlIpc?: { deliver(delivery: Delivery): void };
}

const bridgeGlobal = globalThis as unknown as BridgeGlobal;

/** True when the page runs inside our desktop shell (the shell marks the page before any script runs). */
export function isDesktopShell(): boolean {
  return bridgeGlobal.__YORL_SHELL__?.kind === "yorl-desktop";
}

/** The platform string the shell reports, or null outside the desktop shell. */
export function shellPlatform(): string | null {
  return bridgeGlobal.__YORL_SHELL__?.platform ?? null;
}

/** Channels need the shell to call back into the page; only the desktop shell does. */
export function hasChannelBridge(): boolean {
  return isDesktopShell();
}

let nextChannelId = 1;
const channels = new Map<number, (message: unknown) => void>();
const eventListeners = new Map<string, Set<(payload: unknown) => void>>();

function deliver(delivery: Delivery): void {
  if ("channel" in delivery) {
    channels.get(delivery.channel)?.(delivery.message);
    return;
  }
  for (const listener of [...(eventListeners.get(delivery.event) ?? [])]) {
    listener(delivery.payload);
  }
}

if (bridgeGlobal.__yorlIpc === undefined) {
  Object.defineProperty(globalThis, "__yorlIpc", {
    value: Object.freeze({ deliver }),
    writable: false,
    configurable: false,
  });
}

/** A per-call channel: pass it as an argument; the shell sends its messages in order. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, (message) => this.onmessage(message as T));
  }

  /** Stops delivery; messages that arrive later are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): Record<string, number> {
    return { [CHANNEL_MARKER]: this.id };
  }
}

/** Listens to an application event; returns the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = eventListeners.get(event);
  if (!set) {
    set = new Set();
    eventListeners.set(event, set);
  }
  const listener = (payload: unknown) => handler(payload as T);
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

function isRaw(args: InvokeArgs | undefined): args is Uint8Array | ArrayBuffer {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

function post(command: string, headers: Record<string, string>, body: BodyInit): Promise<Response> {
  return fetch(`${IPC_ORIGIN}/${encodeURIComponent(command)}`, { method: "POST", headers, body });
}

/** Commands without arguments sent before anyone asked, each waiting for its first `invoke`. */
const sentAhead = new Map<string, Promise<Response>>();

function hasNoArguments(args: InvokeArgs | undefined): boolean {
  return args === undefined || (!isRaw(args) && Object.keys(args).length === 0);
}

/**
 * Sends a command that takes no arguments now, so that its answer is on its way while the
 * interface is still starting; the first `invoke` of it without arguments takes that answer
 * instead of sending again, and every later call sends as usual. Outside the desktop shell,
 * or for a command already sent ahead, it does nothing.
 */
export function sendAhead(command: string): void {
  if (!isDesktopShell() || sentAhead.has(command)) return;
  const answer = post(command, { "content-type": "application/json" }, "{}");
  // A failure is told to the caller that takes the answer, not reported as unhandled meanwhile.
  answer.catch(() => undefined);
  sentAhead.set(command, answer);
}

function takeSentAhead(command: string, args: InvokeArgs | undefined, options?: InvokeOptions) {
  if (options?.headers !== undefined || !hasNoArguments(args)) return undefined;
  const answer = sentAhead.get(command);
  sentAhead.delete(command);
  return answer;
}

/**
 * Calls a command. Resolves with its JSON answer (an ArrayBuffer for raw answers) and rejects
 * with a CommandError whose message is the command's one sentence.
 */
export async function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const headers: Record<string, string> = { ...(options?.headers ?? {}) };
  let body: BodyInit;
  if (isRaw(args)) {
    headers["content-type"] = "application/octet-stream";
    body = args instanceof Uint8Array ? new Uint8Array(args) : args;
  } else {
    headers["content-type"] = "application/json";
    body = JSON.stringify(args ?? {});
  }
  let response: Response;
  try {
    response = await (takeSentAhead(command, args, options) ?? post(command, headers, body));
  } catch {
    throw new CommandError(`Command ${command} could not reach the application`, command);
  }
  const type = response.headers.get("content-type") ?? "";
  if (!response.ok) {
    let sentence: unknown;
    try {
      sentence = await response.json();
    } catch {
      sentence = `Command ${command} failed`;
    }
    throw new CommandError(
      typeof sentence === "string" && sentence !== "" ? sentence : `Command ${command} failed`,
      command,
    );
  }
  if (type.startsWith("application/octet-stream")) {
    return (await response.arrayBuffer()) as T;
  }
  return (await response.json()) as T;
}
