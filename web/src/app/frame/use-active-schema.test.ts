import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  bindRequestToSchema,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  type SchemaDocument,
  type Workspace,
} from "@/model/workspace";
import { parseGraphqlSchema } from "@/features/graphql";
import { useActiveSchema } from "./use-active-schema";

const SDL = "type Query { user: User }\ntype User { id: ID! }";

function workspaceWith(sdl: string, { bound = true, active = "request" }: { bound?: boolean; active?: string } = {}) {
  const connection: SchemaDocument = { ...createSchemaConnectionDocument(), id: "schema-1", sdl };
  const request = createGraphqlDocument();
  const bounded = {
    ...request,
    id: "request",
    request: bound ? bindRequestToSchema(request.request, connection) : request.request,
  };
  const http = { ...createHttpDocument(), id: "http" };
  const base = createWorkspace("W", "w");
  return { ...base, documents: [connection, bounded, http], ui: { ...base.ui, activeDocumentId: active } } as Workspace;
}

describe("useActiveSchema", () => {
  it("parses the bound connection's SDL once per SDL text, not once per render", async () => {
    const { result, rerender } = renderHook(({ w }) => useActiveSchema(w), { initialProps: { w: workspaceWith(SDL) } });
    await waitFor(() => expect(result.current).not.toBeNull());
    const first = result.current;
    expect(first?.getType("User")).toBeDefined();
    // A new workspace value with the same SDL keeps the parsed schema.
    rerender({ w: { ...workspaceWith(SDL), name: "Renamed" } });
    expect(result.current).toBe(first);
    rerender({ w: workspaceWith(`${SDL}\ntype Extra { a: Int }`) });
    // The schema of the old text is never shown for the new one, even before the new one is parsed.
    expect(result.current).not.toBe(first);
    await waitFor(() => expect(result.current?.getType("Extra")).toBeDefined());
  });

  it.each([
    ["no SDL", workspaceWith("")],
    ["SDL that does not parse", workspaceWith("type Query {")],
    ["an SDL that is not a valid schema", workspaceWith("type User { id: ID }")],
    ["an unbound request", workspaceWith(SDL, { bound: false })],
    ["an HTTP request active", workspaceWith(SDL, { active: "http" })],
    ["the connection itself active", workspaceWith(SDL, { active: "schema-1" })],
    ["no workspace", undefined],
  ])("is none with %s", async (_name, workspace) => {
    const { result } = renderHook(() => useActiveSchema(workspace));
    // A parse through the same door, started after the hook's, settles after it too.
    await act(async () => {
      await parseGraphqlSchema(SDL);
    });
    expect(result.current).toBeNull();
  });
});
