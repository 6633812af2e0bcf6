import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import {
  createGraphqlDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  openDocumentTab,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import { createConnectionFromRequest, setSchemaConnection } from "./document-actions";
import { SchemaSelector } from "./schema-selector";

/** The selector over a real workspace, with the actions the workbench runs for its choices. */
function Harness({ initial }: { initial: Workspace }) {
  const [workspace, setWorkspace] = useState(initial);
  const request = workspace.documents.find((d) => d.kind === "graphql") as RequestDocument;
  const active = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  return (
    <>
      <SchemaSelector
        connections={workspace.documents.filter((d) => d.kind === "schema")}
        activeId={request.request.graphql?.schemaId}
        onSelect={(id) => setWorkspace((w) => setSchemaConnection(w, id))}
        onCreate={() => setWorkspace((w) => createConnectionFromRequest(w, request.id))}
      />
      <output aria-label="bound">{request.request.graphql?.schemaId ?? "unbound"}</output>
      <output aria-label="active">{active?.kind}</output>
    </>
  );
}

describe("schema selector", () => {
  it("binds, unbinds and creates connections through the workbench's actions", async () => {
    const user = userEvent.setup();
    const connection = { ...createSchemaConnectionDocument(), name: "Users API", saved: true };
    const request = createGraphqlDocument();
    const base = createWorkspace("Personal", "w1");
    const workspace = openDocumentTab({ ...base, documents: [connection, request] }, request.id);
    render(<Harness initial={workspace} />);

    const picker = () => screen.getByRole("combobox", { name: "Schema Connection" });
    expect(picker()).toHaveTextContent("No schema");
    await user.click(picker());
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "No schema",
      "Users API",
      "New Schema Connection…",
    ]);
    await user.click(screen.getByRole("option", { name: "Users API" }));
    expect(screen.getByLabelText("bound")).toHaveTextContent(connection.id);
    expect(picker()).toHaveTextContent("Users API");

    await user.click(picker());
    await user.click(screen.getByRole("option", { name: "No schema" }));
    expect(screen.getByLabelText("bound")).toHaveTextContent("unbound");

    await user.click(picker());
    await user.click(screen.getByRole("option", { name: "New Schema Connection…" }));
    expect(screen.getByLabelText("active")).toHaveTextContent("schema");
    expect(screen.getByLabelText("bound")).not.toHaveTextContent("unbound");
  });
});
