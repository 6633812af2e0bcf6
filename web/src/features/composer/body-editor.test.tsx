import { acceptCompletion, currentCompletions, setSelectedCompletion, startCompletion } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { VariableActionsProvider, type VariableActions } from "@/fields";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { createEmptyBody, type RequestBody } from "@/model/request-defaults";
import type { Variable } from "@/model/workspace";
import { BodyEditor } from "./body-editor";

function Harness({
  initial,
  onChange,
  actions,
}: {
  initial: RequestBody;
  onChange?: (body: RequestBody) => void;
  actions?: VariableActions;
}) {
  const [body, setBody] = useState(initial);
  const editor = (
    <BodyEditor
      body={body}
      onBodyChange={(next) => {
        setBody(next);
        onChange?.(next);
      }}
    />
  );
  // The workbench provides the variable actions above its document panel.
  return actions ? <VariableActionsProvider value={actions}>{editor}</VariableActionsProvider> : editor;
}

beforeAll(fillTextRangeRects);

const footer = () => screen.getByTestId("body-status");

/** The editor's view, once its code has been fetched and it shows the body. */
async function editorOf(label: string): Promise<EditorView> {
  const content = await screen.findByLabelText(label);
  const view = EditorView.findFromDOM(content);
  if (!view) throw new Error(`no editor under ${label}`);
  return view;
}

describe("BodyEditor", () => {
  it.each([
    ["json", '{\n  "a": [1, true]\n}', "JSON request body", "Valid JSON"],
    ["xml", "<a>\n  <b>1</b>\n</a>", "XML request body", "Valid XML"],
    ["text", "plain words", "TEXT request body", "Ready"],
  ] as const)("shows a %s body in the code editor once it has loaded", async (type, text, label, verdict) => {
    render(<Harness initial={{ ...createEmptyBody(), type, [type]: text }} />);
    const view = await editorOf(label);
    expect(view.state.doc.toString()).toBe(text);
    expect(view.contentDOM).toHaveAttribute("contenteditable", "true");
    expect(screen.queryByText("Loading…")).not.toBeInTheDocument();
    await waitFor(() => expect(within(footer()).getByText(verdict)).toBeInTheDocument());
    expect(footer()).toHaveTextContent(`Lines: ${text.split("\n").length}`);
  });

  it.each([
    ["json", '{"a": 1,}', "JSON request body", "Invalid JSON", "}"],
    ["xml", "<a>\n<b></a>", "XML request body", "Invalid XML", "<"],
  ] as const)(
    "selects the first %s problem in the loaded editor from the footer",
    async (type, text, label, verdict, at) => {
      render(<Harness initial={{ ...createEmptyBody(), type, [type]: text }} />);
      const view = await editorOf(label);
      fireEvent.click(await within(footer()).findByRole("button", { name: verdict }));
      const { from, to } = view.state.selection.main;
      expect(to).toBeGreaterThan(from);
      expect(view.state.sliceDoc(from, from + 1)).toBe(at);
      expect(view.hasFocus).toBe(true);
    },
  );

  it("edits through the loaded editor into the body and its footer", async () => {
    const onChange = vi.fn();
    render(<Harness initial={{ ...createEmptyBody(), type: "json", json: "{}" }} onChange={onChange} />);
    const view = await editorOf("JSON request body");
    act(() => view.dispatch({ changes: { from: 1, insert: '"b": 2' } }));
    // The text goes into the body as the editor is left (or the typing pauses).
    fireEvent.blur(view.contentDOM);
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ type: "json", json: '{"b": 2}' }));
    await waitFor(() => expect(within(footer()).getByText("Valid JSON")).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: "Format JSON" }));
    await waitFor(() => expect(view.state.doc.toString()).toBe('{\n  "b": 2\n}'));
  });
});

describe("BodyEditor's {{variable}} help", () => {
  const definitions: Variable[] = [
    { id: "v-base", name: "baseUrl", kind: "static", enabled: true, sensitive: false, value: "https://api.test" },
    { id: "v-batch", name: "BATCH", kind: "static", enabled: true, sensitive: true, value: "7" },
    { id: "v-off", name: "basement", kind: "static", enabled: false, sensitive: false },
  ];
  const actions = () => ({ definitions, onCreateMissingVariable: vi.fn(), onOpenVariable: vi.fn() });

  /** Writes the text with the cursor at "|" and asks for completion, as Ctrl-Space does. */
  async function completionsAt(view: EditorView, marked: string): Promise<string[]> {
    const at = marked.indexOf("|");
    const text = marked.replace("|", "");
    act(() =>
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: at } }),
    );
    act(() => void startCompletion(view));
    await waitFor(() => expect(currentCompletions(view.state)).not.toHaveLength(0));
    return currentCompletions(view.state).map((option) => option.label);
  }

  async function accept(view: EditorView, label: string) {
    const index = currentCompletions(view.state).findIndex((option) => option.label === label);
    expect(index).toBeGreaterThanOrEqual(0);
    act(() => view.dispatch({ effects: setSelectedCompletion(index) }));
    // The list takes a choice only once it has been open for a moment.
    await waitFor(() => {
      let taken = false;
      act(() => {
        taken = acceptCompletion(view);
      });
      expect(taken).toBe(true);
    });
  }

  it.each([
    ["json", "JSON request body", '{"url": "{{ba|}}/items"}', '{"url": "{{baseUrl}}/items"}'],
    ["xml", "XML request body", "<url>{{ba|</url>", "<url>{{baseUrl}}</url>"],
    ["text", "TEXT request body", "GET {{ ba|", "GET {{ baseUrl}}"],
  ] as const)(
    "offers the enabled variables after {{ in a %s body, and the creation of a missing one",
    async (type, label, marked, completed) => {
      const host = actions();
      const onChange = vi.fn();
      render(<Harness initial={{ ...createEmptyBody(), type, [type]: "" }} actions={host} onChange={onChange} />);
      const view = await editorOf(label);
      // Neither JSON's literals nor the document's words stand among the variables.
      expect(await completionsAt(view, marked)).toEqual([
        "baseUrl",
        "BATCH",
        "Create environment variable “ba”",
        "Create dynamic variable “ba”",
      ]);
      await accept(view, "baseUrl");
      expect(view.state.doc.toString()).toBe(completed);
      fireEvent.blur(view.contentDOM);
      expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ [type]: completed }));

      await completionsAt(view, `${type === "xml" ? "<a>" : ""}{{region|`);
      await accept(view, "Create dynamic variable “region”");
      expect(host.onCreateMissingVariable).toHaveBeenCalledWith("region", "dynamic-request");
      expect(view.state.doc.toString()).toContain("{{region}}");
    },
  );

  it("offers no creation for a variable of that exact name, and JSON's literals outside templates", async () => {
    render(<Harness initial={{ ...createEmptyBody(), type: "json", json: "" }} actions={actions()} />);
    const view = await editorOf("JSON request body");
    expect(await completionsAt(view, '{"n": {{BATCH|}}')).toEqual(["BATCH"]);
    expect(await completionsAt(view, '{"ok": tr|}')).toEqual(["true"]);
  });

  it("shows {{templates}} in the template colour, also without variables to offer", async () => {
    render(<Harness initial={{ ...createEmptyBody(), type: "text", text: "Bearer {{token}} for {{ user }}" }} />);
    const view = await editorOf("TEXT request body");
    const marked = [...view.contentDOM.querySelectorAll(".cm-template-variable")].map((node) => node.textContent);
    expect(marked).toEqual(["{{token}}", "{{ user }}"]);
  });
});
