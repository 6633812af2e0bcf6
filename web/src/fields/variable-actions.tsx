// What template inputs and code editors may do with the variables in scope: show them, open one,
// or create one for a name that nothing defines yet. The workbench provides it above its document
// panel and the request view above its editors; the inputs and the body editor read it here, and
// the GraphQL editors are handed it by the request's section panel.
import { createContext, useContext, type ReactNode } from "react";
import type { Variable } from "@/model/workspace";

export interface VariableActions {
  definitions: readonly Variable[];
  onOpenVariable(id: string): void;
  /** Creates the variable; its value is kept secret when `sensitive`, and plain when that is left out. */
  onCreateMissingVariable(name: string, kind: Variable["kind"], sensitive?: boolean): void;
}

const VariableActionsContext = createContext<VariableActions | null>(null);

export function VariableActionsProvider({ value, children }: { value: VariableActions; children: ReactNode }) {
  return <VariableActionsContext.Provider value={value}>{children}</VariableActionsContext.Provider>;
}

export function useVariableActions(): VariableActions | null {
  return useContext(VariableActionsContext);
}
