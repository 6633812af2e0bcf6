// The messages the page and the schema worker exchange, and the work both sides can do: the
// schema's normalisation and the query editor's analysis.
import { buildSchema, type GraphQLSchema } from "graphql";
import { completeQuery, graphqlDiagnostics, hoverQuery } from "./editor/query-analysis";
import { normalizeGraphqlSchema } from "./schema";
import { failureText } from "@/lib/errors";
import { utf8Length } from "@/lib/utf8-length";

export const SCHEMA_WORKER_NAME = "yorl-graphql-schema";

export interface SchemaProfile {
  sourceBytes: number;
  normalizedSdlBytes: number;
  durationMs: number;
}

export type SchemaRequestMessage = { kind: "normalize-schema"; requestId: number; source: string };
export type SchemaReplyMessage =
  | { kind: "schema-normalized"; requestId: number; normalizedSdl: string; profile: SchemaProfile }
  | { kind: "schema-analysis-error"; requestId: number; message: string };

/** Normalises one source and answers the reply message; never throws. */
export function answerSchemaRequest(message: SchemaRequestMessage): SchemaReplyMessage {
  const started = performance.now();
  try {
    const normalizedSdl = normalizeGraphqlSchema(message.source);
    return {
      kind: "schema-normalized",
      requestId: message.requestId,
      normalizedSdl,
      profile: {
        sourceBytes: utf8Length(message.source),
        normalizedSdlBytes: utf8Length(normalizedSdl),
        durationMs: performance.now() - started,
      },
    };
  } catch (error) {
    return {
      kind: "schema-analysis-error",
      requestId: message.requestId,
      message: failureText(error),
    };
  }
}

/**
 * The query editor's requests. The worker keeps the schema of the last "query-schema" message
 * (as SDL; none when null), so that each keystroke's request carries only the query.
 */
export type QueryRequestMessage =
  | { kind: "query-schema"; sdl: string | null }
  | { kind: "query-diagnostics"; requestId: number; query: string }
  | { kind: "query-completion"; requestId: number; query: string; offset: number; explicit: boolean }
  | { kind: "query-hover"; requestId: number; query: string; offset: number };

export type QueryReplyMessage =
  | { kind: "query-analysis"; requestId: number; result: unknown }
  | { kind: "query-analysis-error"; requestId: number; message: string };

/** What a query request asks, answered against a schema (or none); throws what the analysis throws. */
export function answerQuery(
  schema: GraphQLSchema | null,
  message: Exclude<QueryRequestMessage, { kind: "query-schema" }>,
): unknown {
  switch (message.kind) {
    case "query-diagnostics":
      return graphqlDiagnostics(message.query, schema);
    case "query-completion":
      return completeQuery(schema, message.query, message.offset, message.explicit);
    case "query-hover":
      return schema ? hoverQuery(schema, message.query, message.offset) : null;
  }
}

/** The worker's side of the query editor: the schema it was last sent, and the answers. */
export class QueryAnalysisState {
  private schema: GraphQLSchema | null = null;

  /** The reply to post, or null for a message that wants none. */
  receive(message: QueryRequestMessage): QueryReplyMessage | null {
    if (message.kind === "query-schema") {
      this.schema = schemaOrNull(message.sdl);
      return null;
    }
    try {
      return { kind: "query-analysis", requestId: message.requestId, result: answerQuery(this.schema, message) };
    } catch (error) {
      return { kind: "query-analysis-error", requestId: message.requestId, message: failureText(error) };
    }
  }
}

function schemaOrNull(sdl: string | null): GraphQLSchema | null {
  if (sdl === null) return null;
  try {
    return buildSchema(sdl);
  } catch {
    // The page printed this SDL from a schema it had built: it does not fail; if it ever did,
    // the editor goes on without schema help rather than without any.
    return null;
  }
}
