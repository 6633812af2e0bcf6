// The messages the page and the schema worker exchange, and the normalisation both run.
import { normalizeGraphqlSchema } from "./schema";
import { failureText } from "@/lib/errors";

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

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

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
