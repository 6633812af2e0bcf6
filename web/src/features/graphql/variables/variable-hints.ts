// What the variables editor knows of an operation's variables: their definitions in the query,
// the shape of each from the schema's input types, and how a typed text becomes a value.
import {
  getNullableType,
  isEnumType,
  isInputObjectType,
  isInputType,
  isListType,
  isNonNullType,
  Kind,
  parse,
  print,
  typeFromAST,
  valueFromASTUntyped,
  type GraphQLInputObjectType,
  type GraphQLInputType,
  type GraphQLSchema,
  type OperationDefinitionNode,
  type TypeNode,
} from "graphql";

export interface VariableDefinition {
  name: string;
  type: TypeNode;
  defaultValue?: unknown;
}

export type VariableShape = "object" | "list" | "enum" | "boolean" | "number" | "string";

export interface VariableHint {
  name: string;
  type: string;
  required: boolean;
  description?: string;
  defaultValue?: unknown;
  shape: VariableShape;
  fields?: VariableHint[];
  item?: VariableHint;
  enumValues?: string[];
}

export const VARIABLES_NOT_OBJECT = "Variables must be a JSON object.";
export const VARIABLES_INVALID = "Variables must be valid JSON.";

function operationsOf(query: string): OperationDefinitionNode[] | null {
  try {
    return parse(query).definitions.filter(
      (definition): definition is OperationDefinitionNode => definition.kind === Kind.OPERATION_DEFINITION,
    );
  } catch {
    return null;
  }
}

/** The variables of the named operation, else of the only operation; none when the query does not parse. */
export function operationVariableDefinitions(query: string, operationName: string): VariableDefinition[] {
  const operations = operationsOf(query);
  if (!operations) return [];
  const operation =
    operations.find((candidate) => operationName !== "" && candidate.name?.value === operationName) ??
    (operations.length === 1 ? operations[0] : undefined);
  return (operation?.variableDefinitions ?? []).map((definition) => ({
    name: definition.variable.name.value,
    type: definition.type,
    ...(definition.defaultValue ? { defaultValue: valueFromASTUntyped(definition.defaultValue) } : {}),
  }));
}

/**
 * Most hints one operation's variables expand to, and the deepest input object among them. The
 * filter inputs that generated APIs write link each table's filter to its relations' filters, so
 * the paths through them grow exponentially with the depth (30 tables of 3 relations already make
 * millions of paths). The expansion goes breadth first, so every variable and its first levels
 * are described before any deep member; an input object left over is a member typed as JSON.
 */
export const HINT_BUDGET = 600;
export const MAX_HINT_DEPTH = 6;

interface Expansion {
  hint: VariableHint;
  type: GraphQLInputObjectType;
  /** The input types from the variable down to this one: a repetition is not expanded again. */
  path: ReadonlySet<string>;
  depth: number;
}

/** The hints one member of this type makes before its own fields: one, and one per list around it. */
function hintsOf(type: GraphQLInputType): number {
  const inner = getNullableType(type);
  return isListType(inner) ? 1 + hintsOf(inner.ofType) : 1;
}

class HintExpansion {
  private readonly queue: Expansion[] = [];
  private left: number;

  constructor(budget: number) {
    this.left = budget;
  }

  describe(
    name: string,
    type: GraphQLInputType,
    defaultValue: unknown,
    description: string | null | undefined,
    path: ReadonlySet<string>,
    depth: number,
  ): VariableHint {
    this.left -= 1;
    const inner = getNullableType(type);
    const base = {
      name,
      type: String(type),
      required: isNonNullType(type),
      ...(description ? { description } : {}),
      ...(defaultValue !== undefined ? { defaultValue } : {}),
    };
    if (isListType(inner))
      return { ...base, shape: "list", item: this.describe("item", inner.ofType, undefined, null, path, depth) };
    if (isInputObjectType(inner)) {
      const hint: VariableHint = { ...base, shape: "object" };
      if (!path.has(inner.name) && depth < MAX_HINT_DEPTH) this.queue.push({ hint, type: inner, path, depth });
      return hint;
    }
    if (isEnumType(inner)) return { ...base, shape: "enum", enumValues: inner.getValues().map((value) => value.name) };
    const shape =
      inner.name === "Boolean" ? "boolean" : inner.name === "Int" || inner.name === "Float" ? "number" : "string";
    return { ...base, shape };
  }

  /** Gives the waiting input objects their fields, shallowest first, while the budget holds all of an object's fields. */
  expand(): void {
    for (let next = this.queue.shift(); next; next = this.queue.shift()) {
      const fields = Object.values(next.type.getFields());
      if (fields.reduce((sum, field) => sum + hintsOf(field.type), 0) > this.left) continue;
      const within = new Set(next.path).add(next.type.name);
      next.hint.fields = fields.map((field) =>
        this.describe(field.name, field.type, field.defaultValue, field.description, within, next.depth + 1),
      );
    }
  }
}

/** The hint of one variable, its input objects expanded within the budget. */
export function variableHint(
  name: string,
  type: GraphQLInputType,
  defaultValue?: unknown,
  description?: string | null,
  budget = HINT_BUDGET,
): VariableHint {
  const expansion = new HintExpansion(budget);
  const hint = expansion.describe(name, type, defaultValue, description, new Set(), 0);
  expansion.expand();
  return hint;
}

/** The hints of the selected operation's variables, from the schema where it knows the type, sharing one budget. */
export function operationVariableHints(
  definitions: readonly VariableDefinition[],
  schema: GraphQLSchema | null,
  budget = HINT_BUDGET,
): VariableHint[] {
  const expansion = new HintExpansion(budget);
  const hints = definitions.map((definition): VariableHint => {
    const type = schema ? typeFromAST(schema, definition.type as never) : undefined;
    if (type && isInputType(type))
      return expansion.describe(definition.name, type, definition.defaultValue, null, new Set(), 0);
    return {
      name: definition.name,
      type: print(definition.type),
      required: definition.type.kind === Kind.NON_NULL_TYPE,
      ...(definition.defaultValue !== undefined ? { defaultValue: definition.defaultValue } : {}),
      shape: "string",
    };
  });
  expansion.expand();
  return hints;
}

/** A text that names the definitions' names, types and defaults: hints change only when it does. */
export function variableDefinitionsKey(definitions: readonly VariableDefinition[]): string {
  return JSON.stringify(definitions.map((d) => [d.name, print(d.type), d.defaultValue ?? null]));
}

export interface ParsedVariables {
  values: Record<string, unknown>;
  error: string;
}

export function parseVariablesJson(text: string): ParsedVariables {
  if (text.trim() === "") return { values: {}, error: "" };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    const message = error instanceof Error ? error.message : "";
    return { values: {}, error: message !== "" ? message : VARIABLES_INVALID };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value))
    return { values: {}, error: VARIABLES_NOT_OBJECT };
  return { values: value as Record<string, unknown>, error: "" };
}

/**
 * `next`, with every object and list that holds the same as its place in `previous` replaced by
 * that one: a value whose members did not change keeps its identity from parse to parse.
 */
export function sharedValue<T>(previous: unknown, next: T): T {
  if (previous === next || typeof previous !== "object" || previous === null) return next;
  if (typeof next !== "object" || next === null) return next;
  if (Array.isArray(next)) {
    if (!Array.isArray(previous)) return next;
    const earlier = previous as unknown[];
    const items = (next as unknown[]).map((item, index) => sharedValue(earlier[index], item));
    const same = items.length === earlier.length && items.every((item, index) => item === earlier[index]);
    return (same ? previous : items) as T;
  }
  if (Array.isArray(previous)) return next;
  const before = previous as Record<string, unknown>;
  const entries = Object.entries(next as Record<string, unknown>).map(
    ([key, value]) => [key, sharedValue(before[key], value)] as const,
  );
  const keys = Object.keys(before);
  const same =
    keys.length === entries.length &&
    entries.every(([key, value], index) => keys[index] === key && before[key] === value);
  return (same ? previous : Object.fromEntries(entries)) as T;
}

const TEMPLATE_ONLY = /^\s*\{\{[^{}]*\}\}\s*$/;

/** The value a field's text stands for; undefined removes the member. */
export function coerceVariableInput(hint: VariableHint, text: string): unknown {
  if (text === "") return undefined;
  if (TEMPLATE_ONLY.test(text)) return text.trim();
  switch (hint.shape) {
    case "number": {
      const value = Number(text);
      // Text that is no number is sent as null, as JSON writes a value that is not a number.
      return Number.isFinite(value) ? value : null;
    }
    case "boolean":
      return text === "true";
    case "object":
    case "list":
      try {
        return JSON.parse(text) as unknown;
      } catch {
        return text;
      }
    default:
      return text;
  }
}

/** The text a field shows for a value: strings as they are, nothing for no value. */
export function shownVariableText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  return JSON.stringify(value);
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The values with the member at the path set (or removed for undefined); members on the way become objects. */
export function setVariableAt(
  values: Record<string, unknown>,
  path: readonly string[],
  value: unknown,
): Record<string, unknown> {
  const [head, ...rest] = path;
  if (head === undefined) return values;
  const next = { ...values };
  if (rest.length === 0) {
    if (value === undefined) delete next[head];
    else next[head] = value;
    return next;
  }
  const inner = next[head];
  next[head] = setVariableAt(isPlainObject(inner) ? inner : {}, rest, value);
  return next;
}
