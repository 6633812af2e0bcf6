// What the screens are given to reach the native half: the members each host implements and
// what the application builds on them. Contracts only: the hosts themselves (the desktop over the
// native commands, the browser preview over browser storage) live in app/services.
import type { HttpResponse } from "./http-schemas";

export interface RequestFileReference {
  id: string;
  [field: string]: unknown;
}

export interface ContentReference {
  id: string;
  [field: string]: unknown;
}

export interface HttpTransportOptions {
  signal?: AbortSignal;
  onProgress?: (progress: { receivedBytes: number; totalBytes?: number }) => void;
  responseStorage?: Record<string, unknown>;
}

export type HttpTransport = (
  request: Record<string, unknown>,
  options?: HttpTransportOptions,
) => Promise<HttpResponse & { pipelineTimings?: HttpResponse["pipelineTimings"] & { ipcMs?: number } }>;

export interface ResponseContentService {
  inspect(reference: ContentReference, signal?: AbortSignal): Promise<unknown>;
  readRange(reference: ContentReference, range: unknown, mode: unknown, signal?: AbortSignal): Promise<unknown>;
  readLines(reference: ContentReference, cursor: unknown, limit: unknown, signal?: AbortSignal): Promise<unknown>;
  search(reference: ContentReference, query: unknown, cursor: unknown, signal?: AbortSignal): Promise<unknown>;
  format(reference: ContentReference, request: unknown, signal?: AbortSignal): Promise<unknown>;
  query(reference: ContentReference, request: unknown, signal?: AbortSignal): Promise<unknown>;
  save(reference: ContentReference, suggestion: unknown): Promise<unknown>;
  mediaUrl(reference: ContentReference): string;
  release(reference: ContentReference): Promise<void>;
}

export interface ObservabilityService {
  validateConfig(provider: string, version: number, config: unknown): Promise<Record<string, unknown>>;
  integrations(workspaceId: string): Promise<unknown[]>;
  trace(query: unknown, signal: AbortSignal): Promise<unknown>;
}

/** Secret values, reached through one shape on both hosts. */
export interface SecureStore {
  get(reference: string): Promise<string | null>;
  set(reference: string, value: string): Promise<void>;
  delete(reference: string): Promise<void>;
  exists(reference: string): Promise<boolean>;
}

export type SecretCapableValue = { kind: "plain"; value: string } | { kind: "secret"; ref: string };

export interface CloseRequestEvent {
  preventDefault(): void;
}

export interface Lifecycle {
  version?: () => Promise<string>;
  observeFullscreen?: (listener: (fullscreen: boolean) => void) => Promise<() => void>;
  /** Moves the window with the pointer, as a press on a title bar does (desktop only). */
  startDragging?: () => Promise<void>;
  /** Maximises the window, or gives it its size back (desktop only). */
  toggleMaximize?: () => Promise<void>;
  onCloseRequested(handler: (event: CloseRequestEvent) => void | Promise<void>): Promise<() => void>;
  exit(): Promise<void>;
}

/** The members a host implements that the screens read; its storage host is the application's own. */
export interface HostServices {
  observability: ObservabilityService;
  secureStore: SecureStore;
  httpTransport: HttpTransport;
  responseContent: ResponseContentService;
  oauthCallback: {
    authorize(request: Record<string, unknown>): Promise<unknown>;
    cancel(sessionId: string): Promise<unknown>;
  };
  imports: { normalize(source: unknown, workspaceId: string, target?: "workspace" | "environment"): Promise<unknown> };
  downloads: {
    saveInlineResponse(
      bodyBase64: string,
      suggestedName: string,
      mediaType?: string,
      options?: { dialogTitle?: string },
    ): Promise<string | null>;
  };
  requestBodies: {
    stage(file: File, signal?: AbortSignal): Promise<unknown>;
    release(reference: unknown): Promise<unknown>;
  };
  importDialog: { choosePath(directory: boolean): Promise<string | null> };
  workspaceShell: { openExternalUrl(url: string): Promise<void>; openWorkspaceFolder(id: string): Promise<unknown> };
  lifecycle: Lifecycle;
  runtime: Readonly<{ kind: "desktop" | "browser"; os: "macos" | "other" }>;
}

export interface ApplicationServices extends Readonly<HostServices> {
  /**
   * The persistence manager the application builds over the host's storage and secure store. Its
   * type is the persistence feature's, which these contracts below every feature do not name: the
   * frame is handed it typed by the application, and a view that looks for the history queue in it
   * checks what it finds.
   */
  readonly persistence: unknown;
  readonly credentialResolver: { resolve(value: SecretCapableValue): Promise<string> };
}
