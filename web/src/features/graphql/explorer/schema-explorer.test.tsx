import fc from "fast-check";
import {
  buildSchema,
  getNamedType,
  isInterfaceType,
  isObjectType,
  isUnionType,
  type GraphQLNamedType,
  type GraphQLObjectType,
} from "graphql";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { cliqueSdl, closedGroupsSdl, tablesSdl, wideSdl } from "../testing/generated-schemas";
import { SchemaExplorer, type SchemaExplorerUi } from "./schema-explorer";
import {
  DEPTH_SEARCH_BUDGET,
  deepestChain,
  fieldsOf,
  MAX_DEPTH_TYPES,
  operationTemplate,
  schemaTypeStats,
  searchSchema,
  typeGroups,
  typeSource,
  type OperationTemplate,
} from "./schema-model";

const SDL = `
  type Query {
    "One user by id."
    user(id: ID!): User
    users(first: Int, after: String): [User!]!
    search(text: String!): SearchResult
    role: Role
    node(id: ID!): Node
  }
  type Mutation { rename(id: ID!, name: String!): User }
  type Subscription { changed: User }
  interface Node { id: ID! }
  "A person."
  type User implements Node {
    id: ID!
    name: String
    avatar(size: Int!): String
    email: String @deprecated(reason: "Ask the user.")
    role: Role
    friends: [User]
    posts: [Post!]!
    age: Int
  }
  extend type User { nickname: String }
  type Post { title: String, author: User, comments: [Comment] }
  type Comment { text: String, post: Post }
  union SearchResult = User | Post
  input UserFilter { name: String }
  enum Role { ADMIN, MEMBER @deprecated(reason: "Use ADMIN.") }
  scalar Date @specifiedBy(url: "https://example.test/date")
`;
const schema = buildSchema(SDL);

beforeAll(fillTextRangeRects);
// jsdom lays nothing out; the search results measure their scroll box as 600 pixels high.
beforeAll(() => Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 }));
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});
const root = (name: string) => (schema.getQueryType() as GraphQLObjectType).getFields()[name]!;

describe("operationTemplate", () => {
  it("makes a query with every argument a variable and a selection of up to four leaf fields", () => {
    expect(operationTemplate("query", root("user"))).toEqual({
      name: "User",
      query: "query User($id: ID!) {\n  user(id: $id) {\n    __typename\n    id\n    name\n    email\n    role\n  }\n}",
      variables: "{}",
    });
  });

  it.each([
    [
      "optional arguments only",
      "users",
      "query Users($first: Int, $after: String) {\n  users(first: $first, after: $after) {",
    ],
    [
      "a union gets only __typename",
      "search",
      "query Search($text: String!) {\n  search(text: $text) {\n    __typename\n  }\n}",
    ],
    ["an enum gets no selection", "role", "query Role {\n  role\n}"],
  ])("%s", (_name, field, start) => {
    expect(operationTemplate("query", root(field)).query.startsWith(start)).toBe(true);
  });

  it("writes mutations with their kind", () => {
    const rename = schema.getMutationType()!.getFields().rename!;
    expect(operationTemplate("mutation", rename).query.split("\n")[0]).toBe(
      "mutation Rename($id: ID!, $name: String!) {",
    );
  });
});

describe("schemaTypeStats", () => {
  it("counts fields, lists and deprecations, and follows the deepest chain without revisiting a type", () => {
    const stats = schemaTypeStats(schema.getType("User")!);
    expect(stats).toMatchObject({
      fields: 9,
      listPaths: ["friends", "posts"],
      deprecatedPaths: ["email"],
      // Post.author leads back to User, which is already on the chain.
      depthPath: ["posts", "comments", "text"],
      depth: 3,
    });
    expect(schemaTypeStats(schema.getType("Role")!).deprecatedPaths).toEqual(["MEMBER"]);
    expect(schemaTypeStats(schema.getType("Date")!)).toMatchObject({ fields: 0, depth: 0 });
  });
});

/** Every chain tried, as the rule reads: the longest, the first of equally long ones in field order. */
function everyChain(type: GraphQLNamedType, chain: ReadonlySet<string> = new Set()): string[] {
  const within = new Set(chain).add(type.name);
  let best: string[] = [];
  const descend = (next: GraphQLNamedType, prefix: string[]) => {
    if (within.has(next.name) || within.size >= MAX_DEPTH_TYPES) return;
    const path = [...prefix, ...everyChain(next, within)];
    if (path.length > best.length) best = path;
  };
  if (isUnionType(type)) {
    for (const member of type.getTypes()) descend(member, []);
    return best;
  }
  for (const field of fieldsOf(type)) {
    if (best.length === 0) best = [field.name];
    const named = getNamedType(field.type);
    if (isObjectType(named) || isInterfaceType(named) || isUnionType(named)) descend(named, [field.name]);
  }
  return best;
}

describe("the deepest chain", () => {
  const query = (sdl: string) => buildSchema(sdl).getQueryType()!;
  it.each([
    ["three levels, stopping where a type repeats", schema.getType("User")!, ["posts", "comments", "text"], true],
    [
      "a clique of 10 types that all lead to each other",
      query(cliqueSdl(10)),
      ["t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "id"],
      true,
    ],
    ["200 tables of 5 relations, as long as a chain may be", query(tablesSdl(200, 5)), 12, true],
    // No chain leaves its group of 8, so none reaches 12 types and every chain would be tried.
    ["30 closed groups of 8 types, stopped by the budget", query(closedGroupsSdl(30, 8)), 9, false],
  ])("%s", (_name, type, expected, exact) => {
    const chain = deepestChain(type);
    expect(chain.steps).toBeLessThanOrEqual(DEPTH_SEARCH_BUDGET);
    expect(chain.exact).toBe(exact);
    if (typeof expected === "number") expect(chain.path).toHaveLength(expected);
    else expect(chain.path).toEqual(expected);
  });

  it("finds the chain trying every chain finds, on small schemas", () => {
    const schemas = fc
      .array(fc.array(fc.nat(5), { maxLength: 4 }), { minLength: 1, maxLength: 6 })
      .map((links) =>
        buildSchema(
          [
            "type Query { a0: A0 }",
            ...links.map((targets, i) =>
              [`type A${i} {`, "  id: ID", ...targets.map((t, f) => `  f${f}: A${t % links.length}`), "}"].join("\n"),
            ),
          ].join("\n"),
        ),
      );
    fc.assert(
      fc.property(schemas, (built) => {
        for (const type of Object.values(built.getTypeMap())) {
          if (type.name.startsWith("__")) continue;
          expect(deepestChain(type)).toEqual({ path: everyChain(type), exact: true, steps: expect.any(Number) });
        }
      }),
    );
  });

  it("is computed once per type of a schema, and a stopped search says so in the tile", () => {
    const type = schema.getType("Post")!;
    expect(schemaTypeStats(type)).toBe(schemaTypeStats(type));
    const groups = buildSchema(closedGroupsSdl(30, 8));
    expect(schemaTypeStats(groups.getQueryType()!)).toMatchObject({ depth: 9, depthExact: false });
    render(
      <SchemaExplorer
        schema={groups}
        ui={{ selectedType: null, selectedField: null, sourcePaneOpen: false }}
        onUiChange={() => {}}
        onCreateRequest={() => {}}
      />,
    );
    const depth = screen.getByRole("group", { name: "Depth" });
    expect(depth).toHaveTextContent(/group0 → m1 → .* → id → …$/);
    expect(depth).toHaveAttribute("title", expect.stringMatching(/^The longest chain found before the search stopped/));
  });
});

describe("schema lists", () => {
  it("groups the types, leaving out the roots and empty groups", () => {
    expect(typeGroups(schema).map((group) => [group.title, group.types.map((type) => type.name)])).toEqual([
      ["Objects & Types", ["User", "Post", "Comment"]],
      ["Inputs", ["UserFilter"]],
      ["Enums", ["Role"]],
      ["Interfaces", ["Node"]],
      ["Unions", ["SearchResult"]],
      ["Scalars", ["ID", "Int", "String", "Date", "Boolean"]],
    ]);
  });

  it("finds types by name and fields of objects and inputs, without case", () => {
    expect(
      searchSchema(schema, "USER").map((hit) =>
        hit.kind === "type" ? hit.typeName : `${hit.typeName}.${hit.fieldName}`,
      ),
    ).toEqual(["User", "UserFilter", "Query.user", "Query.users"]);
  });

  it("prints a type's source with its extensions", () => {
    expect(typeSource(schema.getType("User")!)).toMatch(
      /^"A person."\ntype User implements Node \{[\s\S]*\}\n\nextend type User \{\n {2}nickname: String\n\}$/,
    );
  });
});

function Explorer({ onCreate }: { onCreate(template: OperationTemplate): void }) {
  const [ui, setUi] = useState<SchemaExplorerUi>({ selectedType: null, selectedField: null, sourcePaneOpen: false });
  return <SchemaExplorer schema={schema} ui={ui} onUiChange={setUi} onCreateRequest={onCreate} />;
}

describe("SchemaExplorer", () => {
  it("shows the query type first, opens a type from a link, and a root field as an operation", () => {
    const created: OperationTemplate[] = [];
    render(<Explorer onCreate={(template) => created.push(template)} />);
    const details = () => screen.getByRole("region", { name: /details/ });
    expect(within(details()).getByRole("heading", { name: "Query" })).toBeInTheDocument();

    const registry = screen.getByRole("navigation", { name: "Type registry" });
    expect(within(registry).queryByRole("region", { name: "Mutations" })).toBeInTheDocument();
    // Subscription fields get no create button.
    const subscriptions = within(registry).getByRole("region", { name: "Subscriptions" });
    expect(within(subscriptions).queryByRole("button", { name: /Create request/ })).toBeNull();

    fireEvent.click(within(registry).getByRole("button", { name: "user" }));
    expect(details()).toHaveAccessibleName("Operation details");
    expect(within(details()).getByText("query User")).toBeInTheDocument();
    fireEvent.click(within(details()).getByRole("button", { name: "Create request" }));
    expect(created.map((template) => template.name)).toEqual(["User"]);

    fireEvent.click(within(details()).getByRole("button", { name: "User" }));
    expect(details()).toHaveAccessibleName("Type details");
    expect(within(details()).getByRole("heading", { name: "User" })).toBeInTheDocument();
    expect(within(details()).getByText("Deprecated: Ask the user.")).toBeInTheDocument();
    const objects = within(registry).getByRole("region", { name: "Objects & Types" });
    expect(within(objects).getByRole("button", { name: "User" })).toHaveAttribute("aria-current", "true");

    fireEvent.click(within(registry).getByRole("button", { name: "Create request for rename" }));
    expect(created.at(-1)?.query.startsWith("mutation Rename(")).toBe(true);
  });

  it("replaces the groups with search hits, and a field hit opens its operation", () => {
    render(<Explorer onCreate={() => {}} />);
    const search = screen.getByRole("textbox", { name: "Search types or fields" });
    fireEvent.change(search, { target: { value: "nothing-like-it" } });
    expect(screen.getByText("No matching types or fields.")).toBeInTheDocument();
    fireEvent.change(search, { target: { value: "user" } });
    const results = screen.getByRole("list", { name: "Search results" });
    fireEvent.click(within(results).getByRole("button", { name: "Query.user" }));
    expect(screen.getByRole("region", { name: "Operation details" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Query" }));
    expect(screen.getByRole("region", { name: "Type details" })).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Objects & Types" })).toBeNull();
    fireEvent.change(search, { target: { value: "" } });
    expect(screen.queryByRole("list", { name: "Search results" })).toBeNull();
    expect(screen.getByRole("region", { name: "Objects & Types" })).toBeInTheDocument();
  });

  it("draws only the search hits in view of a large schema, and reaches the others by scrolling", async () => {
    const wide = buildSchema(wideSdl(1500, 12));
    expect(Object.keys(wide.getTypeMap()).filter((name) => !name.startsWith("__"))).toHaveLength(1504);
    render(
      <SchemaExplorer
        schema={wide}
        ui={{ selectedType: "Record0", selectedField: null, sourcePaneOpen: false }}
        onUiChange={() => {}}
        onCreateRequest={() => {}}
      />,
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Search types or fields" }), { target: { value: "a" } });
    const hits = searchSchema(wide, "a").length;
    expect(hits).toBeGreaterThan(5_000);
    const results = await screen.findByRole("list", { name: "Search results" });
    const rows = () => within(results).getAllByRole("listitem");
    expect(rows().length).toBeLessThan(50);
    expect(rows()[0]).toHaveAttribute("aria-setsize", String(hits));

    const scroller = results.parentElement!;
    scroller.scrollTop = 24 * 6000;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows().some((row) => row.getAttribute("aria-posinset") === "6001")).toBe(true));
    expect(rows().length).toBeLessThan(50);
  });

  it("draws only the rows of the type groups in view, a closed group without its items", async () => {
    const wide = buildSchema(wideSdl(1500, 12));
    render(
      <SchemaExplorer
        schema={wide}
        ui={{ selectedType: "Record0", selectedField: null, sourcePaneOpen: false }}
        onUiChange={() => {}}
        onCreateRequest={() => {}}
      />,
    );
    const registry = screen.getByRole("navigation", { name: "Type registry" });
    const rows = () => within(registry).getAllByRole("listitem");
    const queries = within(registry).getByRole("region", { name: "Queries" });
    expect(rows().length).toBeLessThan(50);
    expect(within(queries).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "1500");
    expect(within(registry).queryByRole("region", { name: "Objects & Types" })).toBeNull();

    // The Queries header, its 1,500 fields, then the Objects & Types header and Record0 onwards.
    const scroller = queries.parentElement!.parentElement!;
    scroller.scrollTop = 24 * (1 + 1500 + 1 + 900);
    fireEvent.scroll(scroller);
    const objects = await within(registry).findByRole("region", { name: "Objects & Types" });
    expect(within(objects).getByRole("button", { name: "Record900" })).toBeInTheDocument();
    expect(rows().length).toBeLessThan(50);

    scroller.scrollTop = 0;
    fireEvent.scroll(scroller);
    const header = await within(registry).findByRole("button", { name: /^Queries/ });
    fireEvent.click(header);
    expect(header).toHaveAttribute("aria-expanded", "false");
    expect(within(registry).getByRole("region", { name: "Queries" })).not.toContainElement(
      within(registry).queryByRole("button", { name: "record0" }),
    );
    expect(within(registry).queryByRole("button", { name: "record0" })).toBeNull();
    expect(within(registry).getByRole("button", { name: "Record0" })).toHaveAttribute("aria-current", "true");
    expect(rows().length).toBeLessThan(50);
    fireEvent.click(header);
    expect(within(registry).getByRole("button", { name: "record0" })).toBeInTheDocument();
  });

  it("draws only the fields in view of a type of 5,000 fields, and reaches the others by scrolling", async () => {
    const wide = buildSchema(wideSdl(1, 5000));
    render(
      <SchemaExplorer
        schema={wide}
        ui={{ selectedType: "Record0", selectedField: null, sourcePaneOpen: false }}
        onUiChange={() => {}}
        onCreateRequest={() => {}}
      />,
    );
    const fields = screen.getByRole("list", { name: "Fields" });
    const rows = () => within(fields).getAllByRole("listitem");
    expect(rows().length).toBeLessThan(50);
    expect(rows()[0]).toHaveAttribute("aria-setsize", "5000");
    expect(within(fields).getByText("id0")).toBeInTheDocument();

    // A field with neither description nor deprecation is estimated at two lines of 24 pixels.
    const scroller = fields.parentElement!;
    scroller.scrollTop = 48 * 4000;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows().some((row) => row.getAttribute("aria-posinset") === "4001")).toBe(true));
    expect(within(fields).getByText("created4007")).toBeInTheDocument();
    expect(rows().length).toBeLessThan(50);
  });

  it("shows the shown type's SDL or the schema's JSON in the source pane, and copies it", async () => {
    const copies: string[] = [];
    let refuse = false;
    const writeClipboard = async (text: string) => {
      if (refuse) throw new Error("denied");
      copies.push(text);
    };
    render(
      <SchemaExplorer
        schema={schema}
        ui={{ selectedType: "Role", selectedField: null, sourcePaneOpen: true }}
        onUiChange={() => {}}
        onCreateRequest={() => {}}
        writeClipboard={writeClipboard}
      />,
    );
    const pane = screen.getByRole("region", { name: "Schema source" });
    expect(within(pane).getByText("Role.graphql")).toBeInTheDocument();
    fireEvent.click(within(pane).getByRole("button", { name: "Copy" }));
    expect(await within(pane).findByRole("button", { name: "Copied" })).toBeInTheDocument();
    expect(copies).toEqual([typeSource(schema.getType("Role")!)]);

    fireEvent.click(within(pane).getByRole("button", { name: "JSON" }));
    expect(within(pane).getByText("schema.json")).toBeInTheDocument();
    // The text changed, so it is not copied any more.
    refuse = true;
    fireEvent.click(within(pane).getByRole("button", { name: "Copy" }));
    expect(await within(pane).findByRole("alert")).toHaveTextContent(
      "Could not copy. Select the schema text and copy it manually.",
    );
  });
});
