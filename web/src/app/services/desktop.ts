// The desktop members: each operation is one command of the native half (or of a plugin the
// main window is granted), with its answer checked where the command's shape is known.
import { DesktopPersistenceBackend } from "@/features/persistence";
import { DesktopSecureStore } from "@/features/secure-store";
import { nativeAttachmentOf } from "@/features/workspaces";
import {
  CONTENT_INFO_SCHEMA,
  CONTENT_OPERATION_RESULT_SCHEMA,
  CONTENT_WINDOW_SCHEMA,
  LINE_PAGE_SCHEMA,
  SEARCH_PAGE_SCHEMA,
} from "@/model/response-contracts";
import * as ipc from "@/platform/ipc";
import { noteKeysGivenToWindow } from "@/platform/typed-keys";
import {
  abortError,
  assertNotAborted,
  type ContentReference,
  FALLBACK_MEDIA_TYPE,
  fileExtensionOf,
  HTTP_EVENT_SCHEMA,
  HTTP_RESPONSE_SCHEMA,
  type HttpTransport,
  INTEGRATION_SUMMARIES_SCHEMA,
  onAbort,
  REQUEST_BODY_CHUNK_BYTES,
  throwIfAborted,
  TRACE_PAGE_SCHEMA,
  validateExternalUrl,
} from "@/services";
import type { ApplicationServicesImplementation } from "./implementation";

export const DEFAULT_RESPONSE_STORAGE = Object.freeze({ protection: "encrypted" });
export const CONTENT_URI_SCHEME = "yorl-content";
const WINDOW_LABEL = "main";

/** What the desktop members need of the shell's script bridge. */
export interface DesktopBridge {
  invoke: typeof ipc.invoke;
  hasChannelBridge(): boolean;
  createChannel(onmessage: (message: unknown) => void): { close(): void; toJSON(): unknown };
  listen(event: string, handler: (payload: unknown) => void): () => void;
  platform(): string | null;
  now(): number;
  randomId(): string;
  /** The native attachment a File stands for, if any. */
  nativeAttachmentOf(file: File): { workspaceId: string; attachmentId: string } | undefined;
  onWindowResize(listener: () => void): () => void;
}

export const SHELL_BRIDGE: DesktopBridge = {
  invoke: ipc.invoke,
  hasChannelBridge: ipc.hasChannelBridge,
  createChannel: (onmessage) => new ipc.Channel(onmessage),
  listen: ipc.listen,
  platform: ipc.shellPlatform,
  now: () => performance.now(),
  randomId: () => crypto.randomUUID(),
  nativeAttachmentOf,
  onWindowResize(listener) {
    window.addEventListener("resize", listener);
    return () => window.removeEventListener("resize", listener);
  },
};

const ignore = (promise: Promise<unknown>) => void promise.catch(() => {});
let closeListenerSequence = 0;

export function createDesktopHttpTransport(bridge: DesktopBridge): HttpTransport {
  return async (request, options = {}) => {
    const { signal, onProgress } = options;
    throwIfAborted(signal);
    const operationId = bridge.randomId();
    const startedAt = bridge.now();
    const removeAbort = onAbort(signal, () => ignore(bridge.invoke("cancel_http", { operationId })));
    const channel = bridge.hasChannelBridge()
      ? bridge.createChannel((message) => {
          const parsed = HTTP_EVENT_SCHEMA.safeParse(message);
          if (!parsed.success) return;
          const event = parsed.data;
          if (event.type === "headers") onProgress?.({ receivedBytes: 0, totalBytes: event.totalBytes });
          else if (event.type === "progress")
            onProgress?.({ receivedBytes: event.receivedBytes, totalBytes: event.totalBytes });
        })
      : null;
    try {
      const answer = await bridge.invoke("start_http", {
        operationId,
        request: { ...request, responseStorage: options.responseStorage ?? DEFAULT_RESPONSE_STORAGE },
        ...(channel ? { onEvent: channel } : {}),
      });
      const parsed = HTTP_RESPONSE_SCHEMA.safeParse(answer);
      if (!parsed.success) {
        // A stored body behind an answer that cannot be used would stay in the store unreleased.
        const content = (answer as { content?: { id?: unknown } } | null)?.content;
        if (typeof content?.id === "string") ignore(bridge.invoke("response_content_release", { reference: content }));
        throw parsed.error;
      }
      const response = parsed.data;
      if (!response.pipelineTimings) return response;
      const ipcMs = Math.max(0, bridge.now() - startedAt - response.pipelineTimings.nativeTotalMs);
      return { ...response, pipelineTimings: { ...response.pipelineTimings, ipcMs } };
    } finally {
      removeAbort();
      channel?.close();
    }
  };
}

function createDesktopResponseContent(bridge: DesktopBridge): ApplicationServicesImplementation["responseContent"] {
  const { invoke } = bridge;
  const runContentOperation = async (command: string, args: Record<string, unknown>, signal?: AbortSignal) => {
    assertNotAborted(signal);
    const operationId = bridge.randomId();
    const removeAbort = onAbort(signal, () => ignore(invoke("cancel_response_content_operation", { operationId })));
    try {
      let answer: unknown;
      try {
        answer = await invoke(command, { operationId, ...args });
      } catch (error) {
        if (signal?.aborted) throw abortError();
        throw error;
      }
      const stored = CONTENT_OPERATION_RESULT_SCHEMA.safeParse(answer);
      if (signal?.aborted || !stored.success) {
        // A new body made for an answer nobody takes (cancelled, or of a shape that cannot be
        // read) is released here; nothing else holds its reference.
        const reference = stored.success
          ? stored.data.kind === "content"
            ? stored.data.reference
            : undefined
          : (answer as { kind?: unknown; reference?: { id?: unknown } } | null)?.kind === "content"
            ? (answer as { reference: { id?: unknown } }).reference
            : undefined;
        if (reference !== undefined && typeof reference.id === "string") {
          ignore(invoke("response_content_release", { reference }));
        }
        if (signal?.aborted) throw abortError();
      }
      return answer;
    } finally {
      removeAbort();
    }
  };
  const sendChecked = async (command: string, args: Record<string, unknown>, signal?: AbortSignal) => {
    assertNotAborted(signal);
    return invoke(command, args);
  };
  return {
    inspect: async (reference, signal) =>
      CONTENT_INFO_SCHEMA.parse(await sendChecked("response_content_inspect", { reference }, signal)),
    readRange: async (reference, range, mode, signal) =>
      CONTENT_WINDOW_SCHEMA.parse(await sendChecked("response_content_read_range", { reference, range, mode }, signal)),
    readLines: async (reference, cursor, limit, signal) =>
      LINE_PAGE_SCHEMA.parse(await sendChecked("response_content_read_lines", { reference, cursor, limit }, signal)),
    search: async (reference, query, cursor, signal) =>
      SEARCH_PAGE_SCHEMA.parse(
        await runContentOperation("response_content_search", { reference, query, cursor }, signal),
      ),
    format: async (reference, request, signal) =>
      CONTENT_OPERATION_RESULT_SCHEMA.parse(
        await runContentOperation("response_content_format", { reference, request }, signal),
      ),
    query: async (reference, request, signal) =>
      CONTENT_OPERATION_RESULT_SCHEMA.parse(
        await runContentOperation("response_content_query", { reference, request }, signal),
      ),
    save: (reference, suggestion) => invoke("response_content_save", { reference, suggestion }),
    mediaUrl: (reference: ContentReference) => `${CONTENT_URI_SCHEME}://localhost/${encodeURIComponent(reference.id)}`,
    release: async (reference) => {
      await invoke("response_content_release", { reference });
    },
  };
}

export function createRequestBodyStaging(bridge: DesktopBridge): ApplicationServicesImplementation["requestBodies"] {
  const { invoke } = bridge;
  return {
    async stage(file, signal) {
      throwIfAborted(signal);
      const attachment = bridge.nativeAttachmentOf(file);
      if (attachment) return invoke("request_file_from_attachment", { ...attachment });
      const reference = await invoke<{ id: string }>("request_file_create", {
        name: file.name,
        size: file.size,
        mediaType: file.type || FALLBACK_MEDIA_TYPE,
      });
      try {
        for (let offset = 0; offset < file.size; offset += REQUEST_BODY_CHUNK_BYTES) {
          throwIfAborted(signal);
          const end = Math.min(file.size, offset + REQUEST_BODY_CHUNK_BYTES);
          const bytes = new Uint8Array(await file.slice(offset, end).arrayBuffer());
          await invoke("request_file_append", bytes, {
            headers: { "x-yorl-file-id": reference.id, "x-yorl-file-offset": String(offset) },
          });
        }
        throwIfAborted(signal);
        return await invoke("request_file_finish", { reference });
      } catch (error) {
        ignore(invoke("request_file_release", { reference }));
        throw error;
      }
    },
    release: (reference) => invoke("request_file_release", { reference }),
  };
}

export function createDesktopServices(bridge: DesktopBridge = SHELL_BRIDGE): ApplicationServicesImplementation {
  const { invoke } = bridge;
  const platform = bridge.platform() ?? "";
  return {
    observability: {
      async validateConfig(provider, version, config) {
        const answer = await invoke("observability_validate_config", { provider, version, config });
        if (typeof answer !== "object" || answer === null || Array.isArray(answer)) {
          throw new Error("The integration configuration answer is not an object.");
        }
        return answer as Record<string, unknown>;
      },
      integrations: async (workspaceId) =>
        INTEGRATION_SUMMARIES_SCHEMA.parse(await invoke("observability_integrations", { workspaceId })),
      async trace(query, signal) {
        if (signal.aborted) throw abortError("Cancelled");
        const operationId = bridge.randomId();
        const removeAbort = onAbort(signal, () => ignore(invoke("cancel_observability", { operationId })));
        try {
          const answer = await invoke("observability_trace", { operationId, query });
          if (signal.aborted) throw abortError("Cancelled");
          return TRACE_PAGE_SCHEMA.parse(answer);
        } finally {
          removeAbort();
        }
      },
    },
    persistenceBackend: new DesktopPersistenceBackend((command, args) => invoke(command, args), bridge.listen),
    secureStore: new DesktopSecureStore((command, args) => invoke(command, args)),
    httpTransport: createDesktopHttpTransport(bridge),
    responseContent: createDesktopResponseContent(bridge),
    oauthCallback: {
      authorize: (request) => invoke("authorize_oauth", request),
      cancel: (sessionId) => invoke("cancel_oauth", { sessionId }),
    },
    imports: {
      normalize: (source, workspaceId, target) =>
        invoke("import_collection", {
          source,
          workspaceId,
          target: target ?? "workspace",
          importId: bridge.randomId(),
        }),
    },
    downloads: {
      saveInlineResponse: (bodyBase64, suggestedName, _mediaType, options) =>
        invoke<string | null>("save_response_body", {
          bodyBase64,
          suggestedName,
          extension: fileExtensionOf(suggestedName) ?? "bin",
          dialogTitle: options?.dialogTitle,
        }),
    },
    requestBodies: createRequestBodyStaging(bridge),
    importDialog: {
      async choosePath(directory) {
        const answer = await invoke("plugin:dialog|open", { options: { directory, multiple: false } });
        return typeof answer === "string" ? answer : null;
      },
    },
    workspaceShell: {
      async openExternalUrl(url) {
        const validated = validateExternalUrl(url);
        await invoke("plugin:opener|open_url", { url: validated });
      },
      openWorkspaceFolder: (id) => invoke("open_project_folder", { id }),
    },
    lifecycle: {
      version: () => invoke<string>("plugin:app|version"),
      startDragging: () => invoke<void>("plugin:window|start_dragging", { label: WINDOW_LABEL }),
      toggleMaximize: () => invoke<void>("plugin:window|internal_toggle_maximize", { label: WINDOW_LABEL }),
      async observeFullscreen(listener) {
        let active = true;
        let sequence = 0;
        const query = async () => {
          const mine = ++sequence;
          const fullscreen = await invoke<boolean>("plugin:window|is_fullscreen", { label: WINDOW_LABEL });
          if (active && mine === sequence) listener(fullscreen);
        };
        const unsubscribe = bridge.onWindowResize(() => ignore(query()));
        try {
          await query();
        } catch (error) {
          unsubscribe();
          throw error;
        }
        return () => {
          active = false;
          unsubscribe();
        };
      },
      async onCloseRequested(handler) {
        // The page handles the event itself; telling the shell that somebody listens makes it
        // hold the window's close requests for the page instead of closing at once.
        const destroy = () => ignore(invoke("plugin:window|destroy", { label: WINDOW_LABEL }));
        const stop = bridge.listen("close-requested", (payload) => {
          // The keys the window had been given by the close land before it acts.
          const { typedKeys } = (payload ?? {}) as { typedKeys?: unknown };
          if (typeof typedKeys === "number") noteKeysGivenToWindow(typedKeys);
          let prevented = false;
          // A handler that fails has not done what holding the close was for: the window closes
          // rather than stay open with nobody left to close it.
          void Promise.resolve()
            .then(() => handler({ preventDefault: () => (prevented = true), ...(payload as object) }))
            .then(() => {
              if (!prevented) destroy();
            }, destroy);
        });
        const handlerId = ++closeListenerSequence;
        let eventId: number;
        try {
          eventId = await invoke<number>("plugin:event|listen", {
            event: "close-requested",
            target: { kind: "Window", label: WINDOW_LABEL },
            handler: handlerId,
          });
        } catch (error) {
          stop();
          throw error;
        }
        return () => {
          stop();
          ignore(invoke("plugin:event|unlisten", { event: "close-requested", eventId }));
        };
      },
      exit: async () => {
        await invoke("exit_app");
      },
    },
    runtime: Object.freeze({
      kind: "desktop" as const,
      os: /mac/i.test(platform) ? ("macos" as const) : ("other" as const),
    }),
  };
}
