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

/** The longest chain of field names down object, interface and union types, never revisiting one. */
function deepestPath(type: GraphQLNamedType, chain: ReadonlySet<string>): string[] {
  if (chain.size >= MAX_DEPTH_TYPES) return [];
  const within = new Set(chain).add(type.name);
  let best: string[] = [];
  const descend = (next: GraphQLNamedType, prefix: string[]) => {
    if (within.has(next.name) || within.size >= MAX_DEPTH_TYPES) return;
    const path = [...prefix, ...deepestPath(next, within)];
    if (path.length > best.length) best = path;
  };
  if (isUnionType(type)) {
    for (const member of type.getTypes()) descend(member, []);
    return best;
  }
  for (const field of fieldsOf(type)) {
    const named = getNamedType(field.type);
    if (best.length === 0) best = [field.name];
    if (isObjectType(named) || isInterfaceType(named) || isUnionType(named)) descend(named, [field.name]);
  }
  return best;
}

export function schemaTypeStats(type: GraphQLNamedType): TypeStats {
  const fields = fieldsOf(type);
  const deprecatedPaths = isEnumType(type)
    ? type
        .getValues()
        .filter((value) => Boolean(value.deprecationReason))
        .map((value) => value.name)
    : fields.filter(isDeprecated).map((field) => field.name);
  const listPaths = fields.filter((field) => containsList(field.type)).map((field) => field.name);
  const depthPath = deepestPath(type, new Set());
  return {
    fields: fields.length,
    deprecated: deprecatedPaths.length,
    lists: listPaths.length,
    depth: depthPath.length,
    depthPath,
    listPaths,
    deprecatedPaths,
  };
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
