import type { Variable } from "@/model/workspace";
import type { ViewDocument } from "./variable-details";
import type { validateVariableName, VariablesScope } from "./variable-rules";

export interface ListProps {
  scope: VariablesScope;
  list: readonly Variable[];
  editable: boolean;
  dirty: boolean;
  selectedId: string | null;
  documents: readonly ViewDocument[];
  context: Parameters<typeof validateVariableName>[1];
  usagesOf(name: string): readonly ViewDocument[];
  onSelect(id: string): void;
  onToggle(variable: Variable, enabled: boolean): void;
  onDelete(id: string): void;
  onChangeList(list: Variable[]): void;
  onAdd(): void;
}
