import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { buildSchema } from "graphql";
import { useState } from "react";
import { createRequest, type Request } from "@/model/workspace";
import type { WorkspaceRequestConfig } from "@/engine/http/effective-request";
import { RequestComposer, type RequestComposerProps } from "./request-composer";
import type { RequestSectionId } from "./sections";

const NO_CONFIG: WorkspaceRequestConfig = { headers: [], auth: [] };

function Harness(props: Partial<RequestComposerProps> & { initial?: Request; onChange?: (r: Request) => void }) {
  const [draft, setDraft] = useState(props.initial ?? createRequest());
  const [section, setSection] = useState<RequestSectionId>(props.activeSection ?? "query");
  return (
    <RequestComposer
      draft={draft}
      onDraftChange={(next) => {
        setDraft(next);
        props.onChange?.(next);
      }}
      onSend={props.onSend ?? (() => {})}
      sending={props.sending ?? false}
      elapsed={props.elapsed ?? 0}
      authContext={{}}
      activeSection={section}
      onSectionChange={setSection}
      urlInvalid={false}
      kind={props.kind ?? "http"}
      schema={props.schema ?? null}
      {...(props.onRunOperation ? { onRunOperation: props.onRunOperation } : {})}
      {...(props.onOpenSchema ? { onOpenSchema: props.onOpenSchema } : {})}
      workspaceConfig={props.workspaceConfig ?? NO_CONFIG}
      onImportCurl={props.onImportCurl ?? (() => {})}
      onOpenCode={() => {}}
      onOpenLink={props.onOpenLink ?? (() => {})}
    />
  );
}

const setup = () => userEvent.setup({ delay: null });
const lastDraft = (spy: ReturnType<typeof vi.fn>) => spy.mock.calls.at(-1)![0] as Request;

describe("RequestComposer", () => {
  it("typing a URL fills enabled parameter rows, an empty one, and path parameters", async () => {
    const user = setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.type(screen.getByLabelText("Request URL"), "api.test/users/:id?a=1&b=2");
    // The URL goes into the request as the field is left (or the typing pauses).
    await user.tab();
    const draft = lastDraft(onChange);
    expect(draft.params.map(({ key, value, enabled }) => [key, value, enabled])).toEqual([
      ["a", "1", true],
      ["b", "2", true],
      ["", "", false],
    ]);
    expect(draft.pathParams.map((row) => row.key)).toEqual(["id"]);
    expect(screen.getByRole("tab", { name: /Params/ })).toHaveTextContent("Params3");
    expect(screen.getByRole("region", { name: "Path params" })).toBeInTheDocument();
  });

  it("a pasted cURL command goes to the import, a pasted URL is inserted", async () => {
    const user = setup();
    const onImportCurl = vi.fn();
    const onChange = vi.fn();
    render(<Harness onImportCurl={onImportCurl} onChange={onChange} />);
    const field = screen.getByLabelText("Request URL");
    await user.click(field);
    await user.paste("curl -X POST https://api.test/x");
    expect(onImportCurl).toHaveBeenCalledWith("curl -X POST https://api.test/x");
    expect(field).toHaveValue("");
    await user.paste("https://api.test/y");
    expect(field).toHaveValue("https://api.test/y");
    expect(onImportCurl).toHaveBeenCalledTimes(1);
  });

  it("header tab counts the automatic Content-Type of a JSON body and shows a red dot for a bad name", async () => {
    const user = setup();
    const initial = createRequest();
    initial.body = { ...initial.body, type: "json", json: "{}" };
    render(<Harness initial={initial} activeSection="headers" />);
    const tab = screen.getByRole("tab", { name: /Headers/ });
    expect(tab).toHaveTextContent("Headers1");
    const contentType = screen.getByDisplayValue("Content-Type");
    expect(contentType).toHaveAttribute("readonly");
    expect(screen.getByRole("checkbox", { name: "Include Content-Type" })).toBeDisabled();
    await user.type(screen.getByLabelText("header name"), "Content Type");
    expect(screen.getByRole("tooltip")).toHaveTextContent(
      "Header names may only use Latin letters, digits, and valid HTTP token symbols — without spaces.",
    );
    await user.tab();
    expect(within(tab).getByRole("img", { name: "Headers contain validation errors" })).toBeInTheDocument();
  });

  it("header name suggestions: at most eight, arrows and Enter take one and enable the row, {{ hides them", async () => {
    const user = setup();
    const onChange = vi.fn();
    render(<Harness activeSection="headers" onChange={onChange} />);
    await user.type(screen.getByLabelText("header name"), "acc");
    const list = screen.getByRole("listbox", { name: "Common headers" });
    expect(
      within(list)
        .getAllByRole("option")
        .map((option) => option.textContent),
    ).toEqual([
      "Accept",
      "Accept-Charset",
      "Accept-Encoding",
      "Accept-Language",
      "Access-Control-Request-Headers",
      "Access-Control-Request-Method",
    ]);
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(lastDraft(onChange).headers.find((row) => row.name === "Accept-Charset")?.enabled).toBe(true);
    await user.type(screen.getByLabelText("header name"), "{{{{");
    expect(screen.queryByRole("listbox")).not.toBeInTheDocument();
  });

  it("switching off a shared workspace header records the override only", async () => {
    const user = setup();
    const onChange = vi.fn();
    const config: WorkspaceRequestConfig = {
      headers: [{ id: "h1", name: "X-Team", value: "core", enabled: true, scope: "all" }],
      auth: [],
    };
    render(<Harness activeSection="headers" workspaceConfig={config} onChange={onChange} />);
    expect(screen.getByRole("button", { name: /Inherited/ })).toHaveTextContent("Inherited 1");
    await user.click(screen.getByRole("checkbox", { name: "Include X-Team" }));
    const draft = lastDraft(onChange);
    expect(draft.workspace.headerOverrides).toEqual({ h1: false });
    expect(draft.headers.some((row) => row.name === "X-Team")).toBe(false);
  });

  it("turning off Follow redirects disables the maximum but keeps its value", async () => {
    const user = setup();
    render(<Harness activeSection="settings" />);
    const maximum = screen.getByLabelText("Maximum redirects");
    await user.clear(maximum);
    await user.type(maximum, "7");
    await user.click(screen.getByRole("switch", { name: "Follow redirects" }));
    expect(maximum).toBeDisabled();
    expect(maximum).toHaveValue("7");
    const timeout = screen.getByLabelText("Maximum timeout (ms)");
    await user.clear(timeout);
    await user.type(timeout, "abc");
    expect(timeout).toHaveAttribute("aria-invalid", "true");
    fireEvent.blur(timeout);
    expect(timeout).toHaveValue("60000");
  });

  it("method keys act only while the method menu is open", async () => {
    const user = setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.keyboard("2");
    expect(onChange).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Choose HTTP method" }));
    expect(screen.getByRole("menu", { name: "HTTP methods" })).toBeInTheDocument();
    await user.keyboard("2");
    expect(lastDraft(onChange).method).toBe("POST");
    expect(screen.queryByRole("menu")).not.toBeInTheDocument();
  });

  it("documentation renders Markdown without raw HTML and opens links through the opener", async () => {
    const user = setup();
    const onOpenLink = vi.fn();
    const initial = createRequest();
    initial.documentation =
      '# Title\n\n<img src=x onerror="alert(1)"><b>raw</b>\n\n[site](https://example.test/docs) [bad](javascript:alert(1))';
    render(<Harness initial={initial} activeSection="docs" onOpenLink={onOpenLink} />);
    const preview = await screen.findByTestId("documentation-preview");
    expect(within(preview).getByRole("heading", { name: "Title" })).toBeInTheDocument();
    expect(preview.querySelector("img, b")).toBeNull();
    await user.click(within(preview).getByRole("link", { name: "site" }));
    expect(onOpenLink).toHaveBeenCalledWith("https://example.test/docs");
    expect(within(preview).getByText("bad").getAttribute("href") ?? "").not.toMatch(/javascript/i);

    await user.click(screen.getByRole("button", { name: "Edit documentation" }));
    const area = screen.getByLabelText("Request documentation Markdown");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await user.clear(area);
    await user.type(area, "Changed");
    await user.keyboard("{Control>}s{/Control}");
    expect(within(screen.getByTestId("documentation-preview")).getByText("Changed")).toBeInTheDocument();
  });

  it("the Query tab of a GraphQL request edits its query with the schema and runs an operation from its button", async () => {
    const onChange = vi.fn();
    const onRunOperation = vi.fn();
    const initial = {
      ...createRequest(),
      graphql: { query: "query A { a } query B { b }", variables: "", operationName: "" },
    };
    render(
      <Harness
        initial={initial}
        kind="graphql"
        activeSection="gql-query"
        schema={buildSchema("type Query { a: Int, b: Int }")}
        onChange={onChange}
        onRunOperation={onRunOperation}
      />,
    );
    expect(screen.getByRole("tab", { name: "Query" })).toHaveAttribute("aria-selected", "true");
    const details = screen.getByRole("region", { name: "request-details" });
    // The editor's code is fetched when the Query tab is first shown.
    expect(await within(details).findByText(/Schema connected · Lines: 1/)).toBeInTheDocument();
    expect(details.querySelector(".cm-content[aria-label='GraphQL query']")).not.toBeNull();
    fireEvent.click(within(details).getByRole("button", { name: "Send query B" }));
    expect(onRunOperation).toHaveBeenCalledWith("B");
    expect(lastDraft(onChange).graphql?.operationName).toBe("B");
  });

  it.each([
    ["equal to the request's own URL", "https://api.test/graphql", true],
    ["other than the request's own URL", "https://own.test/graphql", true],
    ["the id of a connection that is gone", "https://api.test/graphql", false],
  ])(
    "the URL of a GraphQL request bound to a connection, %s, is the connection's and read-only",
    async (_name, url, exists) => {
      const user = setup();
      const onChange = vi.fn();
      const onOpenSchema = vi.fn();
      const connection = {
        id: "c1",
        name: "API",
        endpoint: "https://api.test/graphql",
        auth: createRequest().auth,
        introspectionHeaders: [],
      };
      const initial = {
        ...createRequest(),
        url,
        graphql: { query: "{ a }", variables: "", operationName: "", schemaId: exists ? "c1" : "gone" },
      };
      render(
        <Harness
          initial={initial}
          kind="graphql"
          workspaceConfig={{ ...NO_CONFIG, schemaConnections: [connection] }}
          onChange={onChange}
          onOpenSchema={onOpenSchema}
        />,
      );
      const field = screen.getByLabelText("Request URL");
      await user.type(field, "/extra");
      await user.tab();
      if (!exists) {
        // A request whose connection is gone has its own URL again.
        expect(lastDraft(onChange).url).toBe(`${url}/extra`);
        expect(screen.queryByRole("button", { name: "Edit in Schema Connection" })).toBeNull();
        return;
      }
      expect(field).toHaveAttribute("readonly");
      expect(field).toHaveValue("https://api.test/graphql");
      expect(onChange).not.toHaveBeenCalled();
      await user.click(screen.getByRole("button", { name: "Edit in Schema Connection" }));
      expect(onOpenSchema).toHaveBeenCalledTimes(1);
    },
  );
});
