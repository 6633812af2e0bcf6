// Schemas of the shapes that generators of database APIs write, in the sizes that made the
// explorer and the variables dock stall: the tests bound the work on them and the benchmark
// times it. Every generator is deterministic, so a failure reproduces with the same schema.

/** Query.t0 leads into `size` object types that each have a field for every other one. */
export function cliqueSdl(size: number): string {
  const types = Array.from({ length: size }, (_, i) => {
    const fields = Array.from({ length: size }, (_, j) => j)
      .filter((j) => j !== i)
      .map((j) => `  t${j}: T${j}`);
    return `type T${i} {\n  id: ID!\n${fields.join("\n")}\n}`;
  });
  return [`type Query {\n  t0: T0\n}`, ...types].join("\n\n");
}

/**
 * `tables` object types, each with an id, a name and `relations` fields that lead to other
 * tables picked by a fixed pseudo-random sequence, and a Query field for every table.
 */
export function tablesSdl(tables: number, relations: number): string {
  let seed = 7;
  const next = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed % tables;
  };
  const types = Array.from({ length: tables }, (_, i) => {
    const links = Array.from({ length: relations }, (_, k) => `  r${k}: [Table${next()}!]`);
    return `type Table${i} {\n  id: ID!\n  name: String\n${links.join("\n")}\n}`;
  });
  const roots = Array.from({ length: tables }, (_, i) => `  table${i}(id: ID!): Table${i}`);
  return [`type Query {\n${roots.join("\n")}\n}`, ...types].join("\n\n");
}

/**
 * Groups of `size` object types that lead to every other type of their group but never out of
 * it, each reached from one Query field: the longest chain stays inside one group, so no chain
 * reaches the most types there could be and the search cannot stop early on having found one.
 */
export function closedGroupsSdl(groups: number, size: number): string {
  const types: string[] = [];
  for (let g = 0; g < groups; g++) {
    for (let i = 0; i < size; i++) {
      const fields = Array.from({ length: size }, (_, j) => j)
        .filter((j) => j !== i)
        .map((j) => `  m${j}: G${g}M${j}`);
      types.push(`type G${g}M${i} {\n  id: ID!\n${fields.join("\n")}\n}`);
    }
  }
  const roots = Array.from({ length: groups }, (_, g) => `  group${g}: G${g}M0`);
  return [`type Query {\n${roots.join("\n")}\n}`, ...types].join("\n\n");
}

/**
 * The filter inputs of `tables` tables: each filter combines itself with and/or/not and links to
 * the filters of `relations` related tables, as generated APIs let a query filter through its
 * relations. The operation takes the first table's filter as a variable.
 */
export function filtersSdl(tables: number, relations: number): { sdl: string; query: string } {
  const inputs = Array.from({ length: tables }, (_, i) => {
    const links = Array.from({ length: relations }, (_, k) => `  rel${k}: T${(i + k + 1) % tables}Filter`);
    return [
      `input T${i}Filter {`,
      "  id: ID",
      "  name: StringFilter",
      `  and: [T${i}Filter!]`,
      `  or: [T${i}Filter!]`,
      `  not: T${i}Filter`,
      ...links,
      "}",
    ].join("\n");
  });
  const roots = Array.from({ length: tables }, (_, i) => `  t${i}(where: T${i}Filter): [String]`);
  const sdl = [
    `type Query {\n${roots.join("\n")}\n}`,
    "input StringFilter {\n  eq: String\n  in: [String!]\n  like: String\n}",
    ...inputs,
  ].join("\n\n");
  return { sdl, query: "query Rows($where: T0Filter) {\n  t0(where: $where)\n}" };
}

/** `types` object types of `fields` scalar fields each, all listed by Query: a schema to search. */
export function wideSdl(types: number, fields: number): string {
  const names = ["id", "name", "title", "created", "updated", "owner", "status", "amount", "label", "code", "note"];
  const objects = Array.from({ length: types }, (_, i) => {
    const members = Array.from(
      { length: fields },
      (_, f) => `  ${names[f % names.length]}${f}: ${f === 0 ? "ID!" : "String"}`,
    );
    return `type Record${i} {\n${members.join("\n")}\n}`;
  });
  const roots = Array.from({ length: types }, (_, i) => `  record${i}: Record${i}`);
  return [`type Query {\n${roots.join("\n")}\n}`, ...objects].join("\n\n");
}
