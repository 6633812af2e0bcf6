// The active schema: the parsed schema of the connection the active GraphQL request is bound
// to, which the query editor and the explorer work with. Parsing a large schema is slow, so it
// is rebuilt only when that connection's SDL text changes, never on a render alone.
import type { GraphQLSchema } from "graphql";
import { useMemo } from "react";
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

/** None without SDL and when the SDL does not build a valid schema. */
export function useActiveSchema(workspace: Workspace | undefined): GraphQLSchema | null {
  const sdl = activeSchemaSdl(workspace);
  return useMemo(() => {
    if (sdl === "") return null;
    try {
      return parseGraphqlSchema(sdl);
    } catch {
      return null;
    }
  }, [sdl]);
}
