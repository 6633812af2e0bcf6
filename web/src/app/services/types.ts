import type { PersistenceBackend } from "@/features/persistence/backend";
import type { RequestHistoryQueue } from "@/features/history/queue";
import type { PersistenceManager } from "@/features/persistence/manager";
import type { SecureStore } from "@/features/secure-store/secure-store";
import type { HttpResponse } from "./schemas";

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

export type { PersistenceBackend };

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

export interface ApplicationServicesImplementation {
  observability: ObservabilityService;
  persistenceBackend: PersistenceBackend;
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

export interface ApplicationServices extends Readonly<ApplicationServicesImplementation> {
  readonly persistence: PersistenceManager<RequestHistoryQueue>;
  readonly credentialResolver: { resolve(value: SecretCapableValue): Promise<string> };
}
