// The workbench's entries for what a load could not open or read: deleting a workspace, opening
// again one that could not be opened, resetting a stored record set aside (or keeping the edits
// it holds as a new document) and hiding a warning.
import { useCallback, type RefObject, type SetStateAction } from "react";
import {
  createWorkspace,
  openDocumentTab,
  type LoadWarning,
  type SetAsideRecord,
  type UnavailableWorkspace,
  type Workspace,
  type WorkspaceDocument,
  type WorkspaceStore,
} from "@/model/workspace";
import { failureText } from "@/lib/errors";
import { WorkspaceUnavailableError } from "@/features/persistence";

/** What the entries use of the persistence manager. */
export interface WorkspaceEntriesPersistence {
  deleteWorkspace(id: string): Promise<void>;
  /**
   * Opens again a workspace that could not be opened at load; rejects with what still fails, as
   * a `WorkspaceUnavailableError` when it lists the workspace anew.
   */
  reloadWorkspace?(id: string): Promise<Workspace>;
  /** The records of a workspace set aside when it was last read. */
  setAsideRecords?(workspaceId: string): SetAsideRecord[];
  /** Removes a record set aside at load from the store; the next save writes the model's own. */
  resetRecord?(workspaceId: string, table: string, id: string): Promise<void>;
  /**
   * Keeps the edits of a record set aside because its document's file went as a new document of
   * the workspace `current` gives, saved; answers that workspace with it, or null.
   */
  keepAsNewDocument?(
    workspaceId: string,
    table: string,
    id: string,
    current: () => Workspace | undefined,
  ): Promise<{ base: Workspace; workspace: Workspace; document: WorkspaceDocument } | null>;
}

/** The model with its list of workspaces that could not be opened changed; an empty list is dropped. */
function withUnavailable(
  model: WorkspaceStore,
  change: (entries: UnavailableWorkspace[]) => UnavailableWorkspace[],
): WorkspaceStore {
  const before = model.unavailableWorkspaces ?? [];
  const after = change(before);
  if (after.length === before.length && after.every((entry, at) => entry === before[at])) return model;
  const { unavailableWorkspaces: _old, ...rest } = model;
  return after.length > 0 ? { ...rest, unavailableWorkspaces: after } : rest;
}

/** The model with the notes of what its load set aside or passed over changed; empty lists are dropped. */
function withNotes(
  model: WorkspaceStore,
  records: (entries: SetAsideRecord[]) => SetAsideRecord[],
  warnings: (entries: LoadWarning[]) => LoadWarning[] = (entries) => entries,
): WorkspaceStore {
  const { setAsideRecords = [], loadWarnings = [], ...rest } = model;
  const kept = records(setAsideRecords);
  const shown = warnings(loadWarnings);
  const same = <T>(a: T[], b: T[]) => a.length === b.length && a.every((entry, at) => entry === b[at]);
  if (same(kept, setAsideRecords) && same(shown, loadWarnings)) return model;
  return {
    ...rest,
    ...(kept.length > 0 ? { setAsideRecords: kept } : {}),
    ...(shown.length > 0 ? { loadWarnings: shown } : {}),
  };
}

/**
 * The model with a workspace taken in from its files and, when given, the records of it the
 * manager holds set aside now (the edits of a document whose file went meanwhile among them).
 */
export function withReconciled(
  model: WorkspaceStore | null,
  workspace: Workspace,
  setAside: SetAsideRecord[] | undefined,
): WorkspaceStore | null {
  const id = workspace.id;
  if (!model || !model.workspaces.some((w) => w.id === id)) return model;
  const next = { ...model, workspaces: model.workspaces.map((w) => (w.id === id ? workspace : w)) };
  if (!setAside) return next;
  return withNotes(next, (entries) => {
    const before = entries.filter((entry) => entry.workspaceId === id);
    const same = before.length === setAside.length && before.every((entry, at) => entry === setAside[at]);
    return same ? entries : [...entries.filter((entry) => entry.workspaceId !== id), ...setAside];
  });
}

/**
 * Deleting a workspace, opening again one that could not be opened at load, resetting a record
 * set aside or keeping its edits, and hiding a warning of the load.
 */
export function useWorkspaceEntries(
  persistence: WorkspaceEntriesPersistence,
  mounted: RefObject<boolean>,
  unreconciled: RefObject<Map<string, string>>,
  setStore: (update: SetStateAction<WorkspaceStore | null>) => void,
  latest: RefObject<WorkspaceStore | null>,
) {
  const deleteWorkspace = useCallback(
    async (id: string) => {
      await persistence.deleteWorkspace(id);
      if (!mounted.current) return;
      unreconciled.current.delete(id);
      setStore((previous) => {
        if (!previous) return previous;
        let workspaces = previous.workspaces.filter((w) => w.id !== id);
        if (workspaces.length === 0) workspaces = [createWorkspace("Personal")];
        const activeWorkspaceId = previous.activeWorkspaceId === id ? workspaces[0]!.id : previous.activeWorkspaceId;
        const remaining = withUnavailable({ ...previous, workspaces, activeWorkspaceId }, (entries) =>
          entries.filter((entry) => entry.id !== id),
        );
        return withNotes(
          remaining,
          (entries) => entries.filter((entry) => entry.workspaceId !== id),
          (entries) => entries.filter((entry) => entry.workspaceId !== id),
        );
      });
    },
    [persistence, mounted, unreconciled, setStore],
  );

  const reloadWorkspace = useCallback(
    async (id: string) => {
      if (!persistence.reloadWorkspace) return;
      let workspace: Workspace;
      try {
        workspace = await persistence.reloadWorkspace(id);
      } catch (error) {
        // The entry is listed as the failed reload found it: the file at fault at load may be
        // mended while another one, or none, now keeps the workspace closed.
        const listed = error instanceof WorkspaceUnavailableError ? error.workspace : undefined;
        const message = failureText(error);
        if (mounted.current) {
          setStore(
            (previous) =>
              previous &&
              withUnavailable(previous, (entries) =>
                entries.map((entry) => {
                  if (entry.id !== id) return entry;
                  const relisted = listed ?? { id: entry.id, name: entry.name, message };
                  // A reload that could not reach the folder still names the one it was in.
                  return relisted.folder || !entry.folder ? relisted : { ...relisted, folder: entry.folder };
                }),
              ),
          );
        }
        throw error;
      }
      if (!mounted.current) return;
      setStore((previous) => {
        if (!previous || !previous.unavailableWorkspaces?.some((entry) => entry.id === id)) return previous;
        const others = previous.workspaces.filter((w) => w.id !== workspace.id);
        const opened = withUnavailable({ ...previous, workspaces: [...others, workspace] }, (entries) =>
          entries.filter((entry) => entry.id !== id),
        );
        const setAside = persistence.setAsideRecords?.(id) ?? [];
        return withNotes(opened, (entries) => [...entries.filter((entry) => entry.workspaceId !== id), ...setAside]);
      });
    },
    [persistence, mounted, setStore],
  );

  const resetRecord = useCallback(
    async (record: SetAsideRecord) => {
      await persistence.resetRecord?.(record.workspaceId, record.table, record.id);
      if (!mounted.current) return;
      const same = (entry: SetAsideRecord) =>
        entry.workspaceId === record.workspaceId && entry.table === record.table && entry.id === record.id;
      setStore((previous) => previous && withNotes(previous, (entries) => entries.filter((entry) => !same(entry))));
    },
    [persistence, mounted, setStore],
  );

  const keepEdits = useCallback(
    async (record: SetAsideRecord) => {
      const id = record.workspaceId;
      const current = () => latest.current?.workspaces.find((w) => w.id === id);
      const kept = await persistence.keepAsNewDocument?.(id, record.table, record.id, current);
      if (!mounted.current || !kept) return;
      const same = (entry: SetAsideRecord) =>
        entry.workspaceId === id && entry.table === record.table && entry.id === record.id;
      setStore((previous) => {
        if (!previous) return previous;
        // The workspace as saved with the new document, or the one changed since with it added.
        const workspaces = previous.workspaces.map((w) => {
          if (w.id !== id || w.documents.some((d) => d.id === kept.document.id)) return w;
          if (w === kept.base) return kept.workspace;
          return openDocumentTab({ ...w, documents: [...w.documents, kept.document] }, kept.document.id);
        });
        return withNotes({ ...previous, workspaces }, (entries) => entries.filter((entry) => !same(entry)));
      });
    },
    [persistence, mounted, setStore, latest],
  );

  const dismissWarning = useCallback(
    (warning: LoadWarning) =>
      setStore(
        (previous) =>
          previous &&
          withNotes(
            previous,
            (entries) => entries,
            (entries) => entries.filter((entry) => entry !== warning),
          ),
      ),
    [setStore],
  );

  return { deleteWorkspace, reloadWorkspace, resetRecord, keepEdits, dismissWarning };
}
