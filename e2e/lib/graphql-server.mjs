// A GraphQL API on 127.0.0.1 for the desktop tests, served by graphql-js from the interface's
// own packages: a small user directory that answers queries and introspection to callers that
// send the expected bearer token, and 401 to others.
import { createServer } from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { ROOT } from "./webdriver.mjs";

const { buildSchema, graphql } = await import(
  pathToFileURL(path.join(ROOT, "web", "node_modules", "graphql", "index.mjs")).href
);

export const USERS_SDL = `
"A person with an account"
type User {
  id: ID!
  name: String!
  email: String
  role: Role!
  friends: [User!]!
}

enum Role {
  ADMIN
  MEMBER
}

type Query {
  "One user by id"
  user(id: ID!): User
  users(role: Role): [User!]!
}
`;

const USERS = [
  { id: "1", name: "Ada", email: "ada@example.test", role: "ADMIN", friendIds: ["2"] },
  { id: "2", name: "Grace", email: null, role: "MEMBER", friendIds: [] },
];

function userValue(user) {
  return { ...user, friends: () => USERS.filter((u) => user.friendIds.includes(u.id)).map(userValue) };
}

const root = {
  user: ({ id }) => {
    const found = USERS.find((u) => u.id === id);
    return found ? userValue(found) : null;
  },
  users: ({ role }) => USERS.filter((u) => role === undefined || u.role === role).map(userValue),
};

/**
 * Starts the server. `token` is the bearer token callers must send; the returned object's `token`
 * can be changed to refuse the old one. `received` lists each request's operation name,
 * variables, Authorization and X-Client headers. `sdl` serves another schema (its fields answer
 * null), for a benchmark that needs a larger one.
 */
export async function startGraphqlServer({ token, sdl = USERS_SDL }) {
  const schema = buildSchema(sdl);
  const state = { token, received: [], origin: "", close: null };
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      void (async () => {
        let body = {};
        try {
          body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
        } catch {
          // Answered below as a request without a query.
        }
        state.received.push({
          path: request.url,
          operationName: body.operationName ?? null,
          variables: body.variables ?? null,
          authorization: request.headers.authorization ?? null,
          client: request.headers["x-client"] ?? null,
        });
        if (request.headers.authorization !== `Bearer ${state.token}`) {
          response.writeHead(401, { "Content-Type": "application/json" });
          response.end(JSON.stringify({ errors: [{ message: "Unauthorized" }] }));
          return;
        }
        const result = await graphql({
          schema,
          source: typeof body.query === "string" ? body.query : "",
          rootValue: root,
          variableValues: body.variables ?? undefined,
          operationName: body.operationName ?? undefined,
        });
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify(result));
      })();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  state.origin = `http://127.0.0.1:${server.address().port}`;
  state.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return state;
}
