// The schema work of the GraphQL views on generated schemas, each case beside graphql-js
// building and validating the same schema from its SDL (the work the page does anyway when a
// connection opens). Bundled and run by bench/graphql_schema.mjs.
import { buildSchema, validateSchema, type GraphQLSchema } from "graphql";
import { schemaTypeStats, searchSchema } from "../web/src/features/graphql/explorer/schema-model";
import {
  cliqueSdl,
  closedGroupsSdl,
  filtersSdl,
  tablesSdl,
  wideSdl,
} from "../web/src/features/graphql/testing/generated-schemas";
import {
  operationVariableDefinitions,
  operationVariableHints,
} from "../web/src/features/graphql/variables/variable-hints";

export interface CaseResult {
  name: string;
  ms: number;
  buildMs: number;
  detail: string;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

/** Median milliseconds of `work` on a schema built afresh each run (the statistics keep one answer per type). */
function timed(sdl: string, runs: number, work: (schema: GraphQLSchema) => string) {
  const times: number[] = [];
  const builds: number[] = [];
  let detail = "";
  for (let run = 0; run < runs; run++) {
    const built = performance.now();
    const schema = buildSchema(sdl);
    validateSchema(schema);
    const start = performance.now();
    builds.push(start - built);
    detail = work(schema);
    times.push(performance.now() - start);
  }
  return { ms: median(times), buildMs: median(builds), detail };
}

export function runCases(runs: number): CaseResult[] {
  const stats = (schema: GraphQLSchema) => {
    const result = schemaTypeStats(schema.getQueryType()!);
    return `depth ${result.depth}${result.depthExact ? "" : " (budget reached)"}`;
  };
  const hints = (query: string) => (schema: GraphQLSchema) => {
    const count = (list: ReturnType<typeof operationVariableHints>): number =>
      list.reduce((sum, hint) => sum + 1 + count(hint.fields ?? []) + (hint.item ? count([hint.item]) : 0), 0);
    return `${count(operationVariableHints(operationVariableDefinitions(query, "Rows"), schema))} hints`;
  };
  const search = (text: string) => (schema: GraphQLSchema) => `${searchSchema(schema, text).length} hits`;
  const filters30 = filtersSdl(30, 3);
  const filters40 = filtersSdl(40, 4);
  const wide = wideSdl(1500, 12);
  const cases: Array<[string, string, (schema: GraphQLSchema) => string]> = [
    ["statistics: clique of 10 types", cliqueSdl(10), stats],
    ["statistics: 200 tables x 5 relations", tablesSdl(200, 5), stats],
    ["statistics: 30 closed groups of 8", closedGroupsSdl(30, 8), stats],
    ["statistics: 1,504 types (Query)", wide, stats],
    ["variable hints: 30 filters x 3", filters30.sdl, hints(filters30.query)],
    ["variable hints: 40 filters x 4", filters40.sdl, hints(filters40.query)],
    ['search "a": 1,504 types, 18,000 fields', wide, search("a")],
    ['search "record1": 1,504 types', wide, search("record1")],
  ];
  return cases.map(([name, sdl, work]) => ({ name, ...timed(sdl, runs, work) }));
}
