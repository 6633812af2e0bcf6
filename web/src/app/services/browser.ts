// The browser preview: the same members, keeping secrets and history in browser storage and
// refusing everything that needs the native half with a sentence that names the desktop app.
import { BrowserPersistenceBackend } from "@/features/persistence";
import { BrowserSecureStore } from "@/features/secure-store";
import { PreviewStorage } from "@/lib/preview-storage";
import { base64ToBytes } from "@/lib/base64";
import { FALLBACK_MEDIA_TYPE, fileExtensionOf, PREVIEW_MESSAGES, validateExternalUrl } from "@/services";
import type { ApplicationServicesImplementation } from "./implementation";

const refuse = (message: string) => async (): Promise<never> => {
  throw new Error(message);
};

interface SaveFilePicker {
  (options: {
    suggestedName: string;
    types: { description: string; accept: Record<string, string[]> }[];
  }): Promise<{ createWritable(): Promise<{ write(data: BufferSource): Promise<void>; close(): Promise<void> }> }>;
}

export async function saveInBrowser(
  bodyBase64: string,
  suggestedName: string,
  mediaType?: string,
): Promise<string | null> {
  const bytes = base64ToBytes(bodyBase64);
  const picker = (window as unknown as { showSaveFilePicker?: SaveFilePicker }).showSaveFilePicker;
  if (picker) {
    const extension = fileExtensionOf(suggestedName);
    try {
      const handle = await picker({
        suggestedName,
        types: [
          {
            description: mediaType || "Response file",
            accept: { [mediaType || FALLBACK_MEDIA_TYPE]: [extension ? `.${extension}` : ".bin"] },
          },
        ],
      });
      const writable = await handle.createWritable();
      await writable.write(bytes);
      await writable.close();
      return suggestedName;
    } catch (error) {
      if (error instanceof DOMException && error.name === "AbortError") return null;
      throw error;
    }
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: mediaType || FALLBACK_MEDIA_TYPE }));
  const link = document.createElement("a");
  link.href = url;
  link.download = suggestedName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return suggestedName;
}

export function createBrowserPreviewServices(
  storage: PreviewStorage = new PreviewStorage(),
): ApplicationServicesImplementation {
  const persistenceBackend = new BrowserPersistenceBackend(storage);
  return {
    observability: {
      validateConfig: refuse(PREVIEW_MESSAGES.integrationSettings),
      integrations: async () => [],
      trace: refuse("unavailable"),
    },
    persistenceBackend,
    secureStore: new BrowserSecureStore(storage),
    httpTransport: refuse(PREVIEW_MESSAGES.httpTransport),
    responseContent: {
      inspect: refuse(PREVIEW_MESSAGES.responseContent),
      readRange: refuse(PREVIEW_MESSAGES.responseContent),
      readLines: refuse(PREVIEW_MESSAGES.responseContent),
      search: refuse(PREVIEW_MESSAGES.responseContent),
      format: refuse(PREVIEW_MESSAGES.responseContent),
      query: refuse(PREVIEW_MESSAGES.responseContent),
      save: refuse(PREVIEW_MESSAGES.responseContent),
      release: refuse(PREVIEW_MESSAGES.responseContent),
      mediaUrl: () => {
        throw new Error(PREVIEW_MESSAGES.mediaUrl);
      },
    },
    oauthCallback: { authorize: refuse(PREVIEW_MESSAGES.oauth), cancel: async () => undefined },
    imports: { normalize: refuse(PREVIEW_MESSAGES.imports) },
    downloads: { saveInlineResponse: saveInBrowser },
    requestBodies: { stage: refuse(PREVIEW_MESSAGES.requestBodies), release: async () => undefined },
    importDialog: { choosePath: refuse(PREVIEW_MESSAGES.importDialog) },
    workspaceShell: {
      async openExternalUrl(url) {
        window.open(validateExternalUrl(url), "_blank", "noopener,noreferrer");
      },
      openWorkspaceFolder: async () => undefined,
    },
    lifecycle: {
      onCloseRequested: async () => () => {},
      exit: async () => {},
    },
    runtime: Object.freeze({ kind: "browser" as const, os: "other" as const }),
  };
}
