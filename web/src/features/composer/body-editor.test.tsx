import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { createEmptyBody, type RequestBody } from "@/model/request-defaults";
import { BodyEditor } from "./body-editor";

function Harness({ initial, onChange }: { initial: RequestBody; onChange?: (body: RequestBody) => void }) {
  const [body, setBody] = useState(initial);
  return (
    <BodyEditor
      body={body}
      onBodyChange={(next) => {
        setBody(next);
        onChange?.(next);
      }}
    />
  );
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
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ type: "json", json: '{"b": 2}' }));
    await waitFor(() => expect(within(footer()).getByText("Valid JSON")).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: "Format JSON" }));
    await waitFor(() => expect(view.state.doc.toString()).toBe('{\n  "b": 2\n}'));
  });
});
