// Shared set-up of the persistence tests: a real preview database of its own per test (an
// in-memory IndexedDB), the browser backend over it, and small workspace builders.
import { IDBFactory } from "fake-indexeddb";
import { BrowserSecureStore } from "@/features/secure-store/secure-store";
import { createHttpDocument, createWorkspace, type RequestDocument, type Workspace } from "@/features/workspaces/model";
import { PreviewStorage } from "@/lib/preview-storage";
import { BrowserPersistenceBackend } from "./browser-backend";
import { PersistenceManager } from "./manager";

export function memoryLocalStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    removeItem: (key: string) => void values.delete(key),
  };
}

/** One preview database; `manager()` gives a new page's manager over it, as after a restart. */
export function previewHost(legacy: Record<string, string> = {}) {
  const storage = new PreviewStorage(new IDBFactory());
  const localStorage = memoryLocalStorage(legacy);
  const backend = () => new BrowserPersistenceBackend(storage, localStorage);
  return {
    storage,
    localStorage,
    backend,
    manager(host = backend()) {
      return { backend: host, manager: new PersistenceManager(host, new BrowserSecureStore(storage)) };
    },
  };
}

export function savedRequest(name: string, url: string): RequestDocument {
  const document = createHttpDocument();
  const request = { ...document.request, url };
  return { ...document, name, saved: true, request, savedRequest: request };
}

export function workspaceWith(id: string, name: string, documents: RequestDocument[]): Workspace {
  const workspace = createWorkspace(name, id);
  return {
    ...workspace,
    documents,
    ui: { ...workspace.ui, openDocumentIds: documents.map((d) => d.id), activeDocumentId: documents[0]?.id ?? null },
  };
}

export function renameDocument(workspace: Workspace, id: string, name: string): Workspace {
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? { ...d, name } : d)) };
}

/** The project path of a document's file. */
export function pathOf(files: Record<string, unknown>, documentId: string): string {
  const path = Object.keys(files).find((p) => p.startsWith("documents/") && p.includes(documentId));
  if (!path) throw new Error(`no file for ${documentId}`);
  return path;
}
