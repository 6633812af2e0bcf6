// What the schema explorer shows of a schema: its types in groups, search hits, the statistics
// of a type, its SDL, and the request a root field makes.
import {
  getNamedType,
  isEnumType,
  isInputObjectType,
  isInterfaceType,
  isListType,
  isNonNullType,
  isObjectType,
  isScalarType,
  isUnionType,
  isLeafType,
  print,
  printType,
  type GraphQLField,
  type GraphQLInputField,
  type GraphQLNamedType,
  type GraphQLObjectType,
  type GraphQLSchema,
  type GraphQLType,
} from "graphql";

export type RootKind = "query" | "mutation" | "subscription";

export interface OperationTemplate {
  name: string;
  query: string;
  variables: string;
}

export interface RootGroup {
  kind: RootKind;
  title: "Queries" | "Mutations" | "Subscriptions";
  type: GraphQLObjectType;
}

export interface TypeGroup {
  title: string;
  types: GraphQLNamedType[];
}

export type SearchHit =
  { kind: "type"; typeName: string } | { kind: "field"; typeName: string; fieldName: string; fieldType: GraphQLType };

export interface TypeStats {
  fields: number;
  deprecated: number;
  lists: number;
  depth: number;
  depthPath: string[];
  /** False when the chain is the longest found before the search's budget ran out. */
  depthExact: boolean;
  listPaths: string[];
  deprecatedPaths: string[];
}

export const MAX_DEPTH_TYPES = 12;

/** The schema's own types, without the introspection types. */
export function schemaTypes(schema: GraphQLSchema): GraphQLNamedType[] {
  return Object.values(schema.getTypeMap()).filter((type) => !type.name.startsWith("__"));
}

export function rootGroups(schema: GraphQLSchema): RootGroup[] {
  const roots: Array<[RootKind, RootGroup["title"], GraphQLObjectType | null | undefined]> = [
    ["query", "Queries", schema.getQueryType()],
    ["mutation", "Mutations", schema.getMutationType()],
    ["subscription", "Subscriptions", schema.getSubscriptionType()],
  ];
  return roots.flatMap(([kind, title, type]) => (type ? [{ kind, title, type }] : []));
}

export function rootKindOf(schema: GraphQLSchema, typeName: string): RootKind | null {
  return rootGroups(schema).find((group) => group.type.name === typeName)?.kind ?? null;
}

export function typeGroups(schema: GraphQLSchema): TypeGroup[] {
  const roots = new Set(rootGroups(schema).map((group) => group.type.name));
  const types = schemaTypes(schema);
  const groups: TypeGroup[] = [
    { title: "Objects & Types", types: types.filter((type) => isObjectType(type) && !roots.has(type.name)) },
    { title: "Inputs", types: types.filter(isInputObjectType) },
    { title: "Enums", types: types.filter(isEnumType) },
    { title: "Interfaces", types: types.filter(isInterfaceType) },
    { title: "Unions", types: types.filter(isUnionType) },
    { title: "Scalars", types: types.filter(isScalarType) },
  ];
  return groups.filter((group) => group.types.length > 0);
}

type AnyField = GraphQLField<unknown, unknown> | GraphQLInputField;

export function fieldsOf(type: GraphQLNamedType): AnyField[] {
  if (isObjectType(type) || isInterfaceType(type)) return Object.values(type.getFields());
  if (isInputObjectType(type)) return Object.values(type.getFields());
  return [];
}

export function searchSchema(schema: GraphQLSchema, text: string): SearchHit[] {
  const wanted = text.trim().toLowerCase();
  if (wanted === "") return [];
  const types = schemaTypes(schema);
  const hits: SearchHit[] = types
    .filter((type) => type.name.toLowerCase().includes(wanted))
    .map((type) => ({ kind: "type", typeName: type.name }));
  for (const type of types) {
    for (const field of fieldsOf(type)) {
      if (field.name.toLowerCase().includes(wanted))
        hits.push({ kind: "field", typeName: type.name, fieldName: field.name, fieldType: field.type });
    }
  }
  return hits;
}

/** The type the explorer shows: the selected one when the schema has it, else the query type, else the first. */
export function shownType(schema: GraphQLSchema, selected: string | null): GraphQLNamedType | undefined {
  const named = selected ? schema.getType(selected) : undefined;
  if (named && !named.name.startsWith("__")) return named;
  return schema.getQueryType() ?? schemaTypes(schema)[0];
}

function containsList(type: GraphQLType): boolean {
  if (isListType(type)) return true;
  return isNonNullType(type) ? containsList(type.ofType) : false;
}

const isDeprecated = (field: AnyField) => "deprecationReason" in field && Boolean(field.deprecationReason);

const isComposite = (type: GraphQLNamedType) => isObjectType(type) || isInterfaceType(type) || isUnionType(type);

/** One way on from a type: a field (with its type when a chain can go on into it), or a union's member. */
interface Link {
  field: string | null;
  next: GraphQLNamedType | null;
}

function linksOf(type: GraphQLNamedType): Link[] {
  if (isUnionType(type)) return type.getTypes().map((member) => ({ field: null, next: member }));
  return fieldsOf(type).map((field) => {
    const named = getNamedType(field.type);
    return { field: field.name, next: isComposite(named) ? named : null };
  });
}

/**
 * Steps the search for the deepest chain may take: a chain is a simple path through the type
 * graph, and finding the longest one is exponential in the types a schema links together. A
 * generated schema of a few hundred tables would never finish; the search stops here instead
 * and keeps the longest chain found so far.
 */
export const DEPTH_SEARCH_BUDGET = 100_000;

export interface DepthChain {
  path: string[];
  /** False when the budget ran out first: a longer chain may exist. */
  exact: boolean;
  steps: number;
}

/**
 * The longest chain of field names from the type down object, interface and union types, never
 * revisiting a type on the chain and holding at most MAX_DEPTH_TYPES types, the first in field
 * order among equally long ones. Each field or union member looked at is one step; a branch
 * stops once its chain is as long as any could be from there, which keeps the first longest.
 */
export function deepestChain(type: GraphQLNamedType, budget = DEPTH_SEARCH_BUDGET): DepthChain {
  let steps = 0;
  let exhausted = false;
  const step = () => {
    if (steps >= budget) exhausted = true;
    else steps += 1;
    return !exhausted;
  };
  const known = new Map<GraphQLNamedType, Link[]>();
  const links = (of: GraphQLNamedType) => {
    let found = known.get(of);
    if (!found) known.set(of, (found = linksOf(of)));
    return found;
  };

  // No chain holds more types than the start and the composite types it reaches.
  const reached = new Set([type.name]);
  const queue = [type];
  while (queue.length > 0 && reached.size < MAX_DEPTH_TYPES && step()) {
    for (const { next } of links(queue.shift()!)) {
      if (next && !reached.has(next.name)) {
        reached.add(next.name);
        queue.push(next);
      }
    }
  }
  const mostTypes = Math.min(MAX_DEPTH_TYPES, reached.size);

  const onChain = new Set<string>();
  const search = (current: GraphQLNamedType): string[] => {
    onChain.add(current.name);
    // Each further type adds at most one field name, and the last type adds its first field.
    const longest = mostTypes - onChain.size + 1;
    let best: string[] = [];
    for (const { field, next } of links(current)) {
      if (!step()) break;
      if (field !== null && best.length === 0) best = [field];
      if (next && !onChain.has(next.name) && onChain.size < MAX_DEPTH_TYPES) {
        const tail = search(next);
        if ((field === null ? 0 : 1) + tail.length > best.length) best = field === null ? tail : [field, ...tail];
      }
      if (best.length >= longest || exhausted) break;
    }
    onChain.delete(current.name);
    return best;
  };
  const path = search(type);
  return { path, exact: !exhausted, steps };
}

// A type object belongs to one schema, so it names the schema as well.
const statsOfType = new WeakMap<GraphQLNamedType, TypeStats>();

/** The statistics of a type, computed once for it and its schema. */
export function schemaTypeStats(type: GraphQLNamedType): TypeStats {
  const known = statsOfType.get(type);
  if (known) return known;
  const fields = fieldsOf(type);
  const deprecatedPaths = isEnumType(type)
    ? type
        .getValues()
        .filter((value) => Boolean(value.deprecationReason))
        .map((value) => value.name)
    : fields.filter(isDeprecated).map((field) => field.name);
  const listPaths = fields.filter((field) => containsList(field.type)).map((field) => field.name);
  const depth = deepestChain(type);
  const stats: TypeStats = {
    fields: fields.length,
    deprecated: deprecatedPaths.length,
    lists: listPaths.length,
    depth: depth.path.length,
    depthPath: depth.path,
    depthExact: depth.exact,
    listPaths,
    deprecatedPaths,
  };
  statsOfType.set(type, stats);
  return stats;
}

function selectionOf(field: GraphQLField<unknown, unknown>): string {
  const named = getNamedType(field.type);
  if (!(isObjectType(named) || isInterfaceType(named) || isUnionType(named))) return "";
  const leaves = isUnionType(named)
    ? []
    : Object.values(named.getFields())
        .filter(
          (member) => !member.args.some((arg) => isNonNullType(arg.type)) && isLeafType(getNamedType(member.type)),
        )
        .slice(0, 4)
        .map((member) => member.name);
  return [" {", ...["__typename", ...leaves].map((name) => `    ${name}`), "  }"].join("\n");
}

/** A ready-to-send operation for one root field, with every argument as a variable. */
export function operationTemplate(kind: RootKind, field: GraphQLField<unknown, unknown>): OperationTemplate {
  const name = field.name.charAt(0).toUpperCase() + field.name.slice(1);
  const variables = field.args.map((arg) => `$${arg.name}: ${String(arg.type)}`).join(", ");
  const args = field.args.map((arg) => `${arg.name}: $${arg.name}`).join(", ");
  const query = [
    `${kind} ${name}${variables ? `(${variables})` : ""} {`,
    `  ${field.name}${args ? `(${args})` : ""}${selectionOf(field)}`,
    "}",
  ].join("\n");
  return { name, query, variables: "{}" };
}

/** The SDL of one type: its definition and extensions as written, else as the schema prints it. */
export function typeSource(type: GraphQLNamedType): string {
  if (!type.astNode) return printType(type);
  return [type.astNode, ...type.extensionASTNodes].map((node) => print(node)).join("\n\n");
}

export const KIND_LABELS = Object.freeze({
  object: "Object",
  input: "Input",
  interface: "Interface",
  enum: "Enum",
  union: "Union",
  scalar: "Scalar",
});

export function kindLabel(type: GraphQLNamedType): string {
  if (isObjectType(type)) return KIND_LABELS.object;
  if (isInputObjectType(type)) return KIND_LABELS.input;
  if (isInterfaceType(type)) return KIND_LABELS.interface;
  if (isEnumType(type)) return KIND_LABELS.enum;
  if (isUnionType(type)) return KIND_LABELS.union;
  return KIND_LABELS.scalar;
}
