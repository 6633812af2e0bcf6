// What the query editor asks of a query: its named operations, its diagnostics, the completion
// at the cursor and the hover text of a word. Every answer is plain data, so the same functions
// answer on the page and in the schema worker, which posts them back.
import {
  getNamedType,
  isCompositeType,
  isLeafType,
  Kind,
  parse,
  type GraphQLSchema,
  type GraphQLType,
  type OperationDefinitionNode,
} from "graphql";
import {
  CompletionItemKind,
  getAutocompleteSuggestions,
  getDiagnostics,
  getHoverInformation,
  Position,
  type CompletionItem,
} from "graphql-language-service";

export type OperationKind = "query" | "mutation" | "subscription";

export interface NamedOperation {
  name: string;
  kind: OperationKind;
  from: number;
  to: number;
}

export interface QueryDiagnostic {
  message: string;
  severity: "error" | "warning";
  line: number;
  column: number;
}

export type SuggestionType = "property" | "variable" | "constant" | "keyword" | "type" | "text";

/** One completion option as data: the page turns it into the editor's option. */
export interface QuerySuggestion {
  label: string;
  detail?: string;
  type: SuggestionType;
  deprecated: boolean;
  /** The documentation, or the deprecation reason. */
  info?: string;
  /** What applying inserts; absent means the label. */
  insertText?: string;
  /** The insert text is a snippet: $1 marks the places to fill in. */
  snippet: boolean;
  /** A field whose named type is a scalar or an enum. */
  leafField: boolean;
  field: boolean;
  /** "Fill all fields" and the operation skeletons rank first. */
  boost?: number;
}

export interface QueryCompletion {
  from: number;
  options: QuerySuggestion[];
}

export interface QueryHover {
  signature: string;
  documentation: string;
  /** The type the signature names, which the editor can open in the schema. */
  typeName: string | null;
}

export function namedOperations(text: string): NamedOperation[] {
  try {
    return parse(text)
      .definitions.filter(
        (definition): definition is OperationDefinitionNode =>
          definition.kind === Kind.OPERATION_DEFINITION && definition.name !== undefined,
      )
      .map((definition) => ({
        name: definition.name!.value,
        kind: definition.operation,
        from: definition.loc?.start ?? 0,
        to: definition.loc?.end ?? 0,
      }));
  } catch {
    return [];
  }
}

function positionAt(text: string, offset: number): Position {
  const before = text.slice(0, offset);
  const lineStart = before.lastIndexOf("\n") + 1;
  return new Position(before.split("\n").length - 1, offset - lineStart);
}

export function graphqlDiagnostics(query: string, schema: GraphQLSchema | null): QueryDiagnostic[] {
  if (query.trim() === "") return [];
  if (schema) {
    return getDiagnostics(query, schema).map((diagnostic) => ({
      message: diagnostic.message,
      severity: diagnostic.severity === 1 ? "error" : "warning",
      line: diagnostic.range.start.line + 1,
      column: diagnostic.range.start.character + 1,
    }));
  }
  try {
    parse(query);
    return [];
  } catch (error) {
    const located = error as { message?: string; locations?: ReadonlyArray<{ line: number; column: number }> };
    const where = located.locations?.[0] ?? { line: 1, column: 1 };
    return [
      {
        message: String(located.message ?? error).replace(/^Syntax Error: /, ""),
        severity: "error",
        line: where.line,
        column: where.column,
      },
    ];
  }
}

const SKELETON_BODY = " {\n  $1\n}";
const SKELETON_NAMES: ReadonlyMap<string, string> = new Map([
  ["query", "QueryName"],
  ["mutation", "MutationName"],
  ["subscription", "SubscriptionName"],
  ["fragment", "FragmentName on Type"],
]);

/** Skeletons rank first, in the order they are offered. */
function skeleton(label: string, insertText: string, detail?: string, rank = 0): QuerySuggestion {
  return {
    label,
    type: "keyword",
    deprecated: false,
    insertText,
    snippet: true,
    leafField: false,
    field: false,
    boost: 99 - rank,
    ...(detail ? { detail } : {}),
  };
}

/** The skeletons offered at the very start of the text, or after its first keyword alone. */
function operationSkeletons(before: string): QuerySuggestion[] | null {
  if (before.trim() === "") {
    return [
      skeleton("query", `query QueryName${SKELETON_BODY}`),
      skeleton("mutation", `mutation MutationName${SKELETON_BODY}`, undefined, 1),
      skeleton("fragment", `fragment FragmentName on Type${SKELETON_BODY}`, "reusable selection", 2),
    ];
  }
  const name = SKELETON_NAMES.get(before.trimEnd());
  return name ? [skeleton(name, `${name}${SKELETON_BODY}`)] : null;
}

function suggestionType(kind: CompletionItem["kind"]): SuggestionType {
  switch (kind) {
    case CompletionItemKind.Field:
      return "property";
    case CompletionItemKind.Variable:
      return "variable";
    case CompletionItemKind.Enum:
    case CompletionItemKind.EnumMember:
    case CompletionItemKind.Value:
      return "constant";
    case CompletionItemKind.Keyword:
      return "keyword";
    case CompletionItemKind.Class:
    case CompletionItemKind.Interface:
    case CompletionItemKind.Struct:
      return "type";
    default:
      return "text";
  }
}

function namedTypeOf(item: CompletionItem): GraphQLType | undefined {
  const type = (item as { type?: GraphQLType }).type;
  return type ? getNamedType(type) : undefined;
}

function toSuggestion(item: CompletionItem): QuerySuggestion {
  const field = item.kind === CompletionItemKind.Field;
  const named = namedTypeOf(item);
  const deprecated = Boolean(item.isDeprecated ?? item.deprecated);
  const info = deprecated && item.deprecationReason ? item.deprecationReason : item.documentation;
  return {
    label: item.label,
    type: suggestionType(item.kind),
    deprecated,
    leafField: field && named !== undefined && isLeafType(named),
    field,
    snippet: Boolean(item.insertText),
    ...(item.detail ? { detail: item.detail } : {}),
    ...(typeof info === "string" && info !== "" ? { info } : {}),
    ...(item.insertText ? { insertText: item.insertText } : {}),
  };
}

/** Every available field at once, one a line; composite fields get a block with __typename. */
function fillAllFields(fields: CompletionItem[], indent: string): QuerySuggestion {
  const lines = fields.map((item) => {
    const named = namedTypeOf(item);
    return named && isCompositeType(named) ? `${item.label} {\n${indent}  __typename\n${indent}}` : item.label;
  });
  return {
    label: "Fill all fields",
    detail: `${fields.length} available fields`,
    type: "text",
    deprecated: false,
    insertText: lines.join(`\n${indent}`),
    snippet: false,
    leafField: false,
    field: false,
    boost: 99,
  };
}

/**
 * The completion at the offset: the operation skeletons at the start on request, otherwise the
 * language service's suggestions for the schema, none without one.
 */
export function completeQuery(
  schema: GraphQLSchema | null,
  text: string,
  offset: number,
  explicit: boolean,
): QueryCompletion | null {
  const before = text.slice(0, offset);
  const word = /[\w@$]*$/.exec(before)![0];
  const from = offset - word.length;
  if (explicit) {
    const skeletons = operationSkeletons(before.slice(0, from));
    if (skeletons) return { from, options: skeletons };
  }
  if (!schema) return null;
  if (!explicit && word === "" && !/[{(\n][ \t]*$/.test(before)) return null;
  const items = getAutocompleteSuggestions(schema, text, positionAt(text, offset), undefined, undefined, {
    fillLeafsOnComplete: true,
  });
  const options = items.map(toSuggestion);
  if (word === "") {
    const fields = items.filter(
      (item) =>
        item.kind === CompletionItemKind.Field &&
        !(item.isDeprecated ?? item.deprecated) &&
        !item.label.startsWith("__"),
    );
    if (fields.length > 1) {
      const indent = /^[ \t]*/.exec(before.slice(before.lastIndexOf("\n") + 1))![0];
      options.unshift(fillAllFields(fields, indent));
    }
  }
  return options.length > 0 ? { from, options } : null;
}

const NAME = /[_A-Za-z][_0-9A-Za-z]*/;

export function hoverQuery(schema: GraphQLSchema, text: string, offset: number): QueryHover | null {
  const contents = getHoverInformation(schema, text, positionAt(text, offset));
  const parts = Array.isArray(contents) ? contents : [contents];
  const hover = parts.map((part) => (typeof part === "string" ? part : part.value)).join("\n\n");
  if (hover.trim() === "") return null;
  const [signature = "", ...rest] = hover.split(/\n[ \t]*\n/);
  const colon = signature.lastIndexOf(":");
  const typeName = NAME.exec(colon >= 0 ? signature.slice(colon + 1) : signature)?.[0] ?? null;
  return { signature: signature.trim(), documentation: rest.join("\n\n").trim(), typeName };
}
