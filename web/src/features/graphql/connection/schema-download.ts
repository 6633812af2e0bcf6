// The file a connection's schema is saved as: the SDL, or the schema's introspection result
// while the explorer's source pane shows JSON.
import { introspectionFromSchema, type GraphQLSchema } from "graphql";
import { bytesToBase64 } from "@/lib/base64";

export const SCHEMA_SAVE_TITLE = "Save GraphQL schema";
export const SCHEMA_SAVE_FAILED = "Could not save the schema.";

export type SourceMode = "sdl" | "json";

export function introspectionJson(schema: GraphQLSchema): string {
  return JSON.stringify(introspectionFromSchema(schema), null, 2);
}

export function schemaDownload(schema: GraphQLSchema, sdl: string, mode: SourceMode) {
  const json = mode === "json";
  const text = json ? introspectionJson(schema) : sdl;
  return {
    bodyBase64: bytesToBase64(new TextEncoder().encode(text)),
    fileName: `schema.${json ? "json" : "graphql"}`,
    mediaType: json ? "application/json" : "text/plain",
  };
}
