// What the workbench's views read of the application around them: its tabs (the release notes,
// open beside the documents) for the tab strip, and the running version with its update for the
// version entry of the "More" menu. The application's update provider hands it in; the workbench
// names only what it reads of it, and nothing of the application above it.
import { createContext, useContext } from "react";

export interface WorkbenchApplication {
  /** The running version. */
  readonly version: string;
  readonly state: { readonly phase: string };
  readonly controller: { present(): void; check(): Promise<unknown> };
  /** Open application tabs; the only one is the release notes. */
  readonly tabs: readonly string[];
  readonly activeTab: string | null;
  openTab(id: string): void;
  closeTab(id: string): void;
  /** No application tab is shown any more; the tabs stay open. */
  leaveTab(): void;
}

const WorkbenchApplicationContext = createContext<WorkbenchApplication | null>(null);

export const WorkbenchApplicationProvider = WorkbenchApplicationContext.Provider;

export function useWorkbenchApplication(): WorkbenchApplication {
  const value = useContext(WorkbenchApplicationContext);
  if (!value) throw new Error("UpdateProvider is required");
  return value;
}
