// What other parts of the interface use of this feature; its other files are its own.
export { DynamicDependencyTree } from "./dependency-tree";
export { jqFilterFor } from "./jq-filter";
export {
  type DependencyStep,
  type DynamicVariable,
  kindOf,
  planDynamicDependencies,
  requestTemplateText,
  type SourceDocument,
  sourceEnvironmentOf,
  STEP_LABELS,
} from "./plan";
export {
  type DynamicCache,
  type ExecutedDependency,
  isDynamicVariableResolutionError,
  resolveDynamicVariables,
} from "./resolve";
