// Building a schema from SDL or an introspection result, and its canonical SDL. The schema
// worker runs the same code off the page's thread.
import {
  buildClientSchema,
  buildSchema,
  parse,
  print,
  printSchema,
  validateSchema,
  type GraphQLSchema,
  type IntrospectionQuery,
} from "graphql";

export const SCHEMA_MEASURES = Object.freeze({
  parse: "yorl.graphql.schema.parse",
  normalize: "yorl.graphql.schema.normalize",
  roundTrip: "yorl.graphql.schema.worker-round-trip",
});

/** Records a span on the performance timeline; the timeline is a diagnostic and may refuse. */
export function recordMeasure(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // No timeline here (or a full one): the measure is not needed for anything to work.
  }
}

function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : JSON.stringify(error);
}

function isIntrospection(text: string): boolean {
  return text.trimStart().startsWith("{");
}

function fromIntrospection(text: string): GraphQLSchema {
  const value = JSON.parse(text) as { data?: unknown; errors?: unknown };
  if (Array.isArray(value.errors) && value.errors.length > 0) {
    throw new Error(value.errors.map(errorMessage).join("\n"));
  }
  const data = (
    value !== null && typeof value === "object" && "data" in value ? value.data : value
  ) as IntrospectionQuery;
  return buildClientSchema(data);
}

export function parseGraphqlSchema(text: string): GraphQLSchema {
  const start = performance.now();
  try {
    const schema = isIntrospection(text) ? fromIntrospection(text) : buildSchema(text);
    const errors = validateSchema(schema);
    if (errors.length > 0) throw new Error(errors.map((error) => error.message).join("\n"));
    return schema;
  } finally {
    recordMeasure(SCHEMA_MEASURES.parse, start);
  }
}

/** Introspection is printed as SDL; SDL is re-printed from its own document, keeping its order. */
export function normalizeGraphqlSchema(text: string): string {
  const start = performance.now();
  try {
    const schema = parseGraphqlSchema(text);
    return isIntrospection(text) ? printSchema(schema) : print(parse(text, { noLocation: true }));
  } finally {
    recordMeasure(SCHEMA_MEASURES.normalize, start);
  }
}
