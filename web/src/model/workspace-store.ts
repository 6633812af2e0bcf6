// The outcome of a load: the workspaces that opened, and what was passed over or set aside.
import type { Variable, Workspace } from "./workspace-records";

/** A stored workspace that could not be opened; the others load without it. */
export interface UnavailableWorkspace {
  id: string;
  /** The name its manifest gives, else its id. */
  name: string;
  /** The sentence that says why it could not be opened. */
  message: string;
  /** The project file the sentence is about, when it is about one. */
  path?: string;
  /** The folder its files lie in, when the host keeps them in one. */
  folder?: WorkspaceFolder;
}

/** Where a workspace's files lie: the application's own folder, or one the user attached. */
export interface WorkspaceFolder {
  path: string;
  /** An attached folder stays on disk when the workspace is deleted; the application's own goes. */
  attached: boolean;
}

/**
 * A stored record the load could not read. It stays stored exactly as it was, is left out of
 * the model, and is not written over until the user resets it.
 */
export interface SetAsideRecord {
  /** The workspace it belongs to; "__global__" for the records of no workspace. */
  workspaceId: string;
  table: string;
  id: string;
  /** What it holds, in the user's words ("Global variables", "Open tabs and layout of “Team”"). */
  label: string;
  /** The sentence that says why it could not be read. */
  message: string;
  /** Unsaved edits of a document whose file is gone, which can be kept as a new document. */
  keepsEdits?: boolean;
}

/** Something a load passed over in a workspace's folder, with the sentence that says what. */
export interface LoadWarning {
  workspaceId: string;
  message: string;
}

export interface WorkspaceStore {
  activeWorkspaceId: string;
  workspaces: Workspace[];
  globalVariables: Variable[];
  /** Stored workspaces that failed to open; each can be reloaded or deleted on its own. */
  unavailableWorkspaces?: UnavailableWorkspace[];
  /** The empty workspace shown because none of the stored ones could be opened. */
  standInWorkspaceId?: string;
  /** Where the files of each opened workspace lie, by id, where the host keeps them in folders. */
  workspaceFolders?: Record<string, WorkspaceFolder>;
  /** Stored records set aside at load; each can be reset on its own. */
  setAsideRecords?: SetAsideRecord[];
  /** What the load passed over in project folders. */
  loadWarnings?: LoadWarning[];
}
