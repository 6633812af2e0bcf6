// One analysis client per editor panel; its worker stops when the panel goes.
import type { GraphQLSchema } from "graphql";
import { useEffect, useMemo } from "react";
import { createSchemaWorkerFactory } from "../analysis-client";
import { QueryAnalysisClient } from "./query-analysis-client";

export function useQueryAnalysisClient(schema: GraphQLSchema | null | undefined): QueryAnalysisClient {
  const client = useMemo(() => new QueryAnalysisClient(createSchemaWorkerFactory()), []);
  client.setSchema(schema ?? null);
  useEffect(() => () => client.dispose(), [client]);
  return client;
}
