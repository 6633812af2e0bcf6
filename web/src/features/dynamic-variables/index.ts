// Variables whose values come from other requests: the requests a send depends on, sent first,
// their values picked out of the responses and kept, and the tree of those steps shown.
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
