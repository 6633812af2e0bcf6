// Small workspaces for the sidebar's tests, written as the outline a user would draw.
import {
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import type { Folder } from "./tree";

export interface DocumentOutline {
  id: string;
  name: string;
  folder?: string;
  saved?: boolean;
  method?: string;
  url?: string;
  schema?: boolean;
}

export interface FolderOutline {
  id: string;
  name: string;
  parent?: string;
}

export function outlineWorkspace(
  documents: readonly DocumentOutline[],
  folders: readonly FolderOutline[] = [],
  order: { sidebarItemOrder?: string[]; documentOrder?: string[] } = {},
): Workspace {
  const base = createWorkspace("Team", "w1");
  const made: WorkspaceDocument[] = documents.map((outline) => {
    const placed = outline.folder === undefined ? {} : { folderId: outline.folder };
    if (outline.schema) {
      return { ...createSchemaConnectionDocument(), id: outline.id, name: outline.name, saved: true, ...placed };
    }
    const fresh = createHttpDocument();
    return {
      ...fresh,
      id: outline.id,
      name: outline.name,
      saved: outline.saved ?? true,
      request: { ...fresh.request, method: outline.method ?? "GET", url: outline.url ?? "" },
      ...placed,
    };
  });
  const folderResources: Folder[] = folders.map((f) => ({
    id: f.id,
    name: f.name,
    kind: "folder",
    ...(f.parent === undefined ? {} : { folderId: f.parent }),
  }));
  return {
    ...base,
    documents: made,
    extraResources: folderResources,
    ui: {
      ...base.ui,
      openDocumentIds: [],
      activeDocumentId: null,
      sidebarItemOrder: order.sidebarItemOrder ?? [],
      documentOrder: order.documentOrder ?? [],
    },
  };
}

/** The workspace with these requests changed on disk while they had unsaved edits. */
export function inConflict(workspace: Workspace, ids: readonly string[]): Workspace {
  return {
    ...workspace,
    documents: workspace.documents.map((d) =>
      ids.includes(d.id) && (d.kind === "http" || d.kind === "graphql")
        ? {
            ...d,
            savedRequest: { ...d.request, url: "https://file.test/" },
            changedOnDisk: { path: `documents/${d.id}.yaml` },
          }
        : d,
    ),
  };
}
