// The active schema: the parsed schema of the connection the active GraphQL request is bound
// to, which the query editor and the explorer work with. Parsing a large schema is slow, so it
// is rebuilt only when that connection's SDL text changes, never on a render alone, and off the
// render: the graphql library comes with the first schema, not with the window.
import type { GraphQLSchema } from "graphql";
import { useEffect, useState } from "react";
import { parseGraphqlSchema } from "@/features/graphql";
import { isRequestDocument, type Workspace } from "@/model/workspace";

/** The SDL of the active request's bound connection; empty when there is none. */
export function activeSchemaSdl(workspace: Workspace | undefined): string {
  if (!workspace) return "";
  const active = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  if (!active || !isRequestDocument(active)) return "";
  const schemaId = active.request.graphql?.schemaId;
  if (schemaId === undefined) return "";
  const connection = workspace.documents.find((d) => d.id === schemaId);
  return connection?.kind === "schema" ? connection.sdl : "";
}

/** None without SDL, until the SDL is parsed, and when it does not build a valid schema. */
export function useActiveSchema(workspace: Workspace | undefined): GraphQLSchema | null {
  const sdl = activeSchemaSdl(workspace);
  const [parsed, setParsed] = useState<{ sdl: string; schema: GraphQLSchema | null }>({ sdl: "", schema: null });
  useEffect(() => {
    if (sdl === "") return;
    let current = true;
    const settle = (schema: GraphQLSchema | null) => {
      if (current) setParsed({ sdl, schema });
    };
    parseGraphqlSchema(sdl).then(settle, () => settle(null));
    return () => {
      current = false;
    };
  }, [sdl]);
  // A schema parsed from an older SDL is never shown for the new one.
  return parsed.sdl === sdl ? parsed.schema : null;
}
