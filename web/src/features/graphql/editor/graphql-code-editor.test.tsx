import { acceptCompletion, currentCompletions, setSelectedCompletion, startCompletion } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { act, render, screen, waitFor } from "@testing-library/react";
import { VariableActionsProvider } from "@/fields";
import type { Variable } from "@/model/workspace";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { GraphqlCodeEditor } from "./graphql-code-editor";

const definitions: Variable[] = [
  { id: "v-token", name: "token", kind: "static", enabled: true, sensitive: false, value: "t" },
];

beforeAll(fillTextRangeRects);

// Drawn on its own, not through the deferred view that fetches the {{variable}} help with it: the
// editor takes the help when it arrives, and then offers and creates variables through the actions
// of the view around it.
describe("GraphqlCodeEditor's {{variable}} help", () => {
  it("reaches an editor drawn before it arrived: templates coloured, names offered, a missing one created", async () => {
    const host = { definitions, onCreateMissingVariable: vi.fn(), onOpenVariable: vi.fn() };
    render(
      <VariableActionsProvider value={host}>
        <GraphqlCodeEditor variables label="GraphQL variables" value={'{"a": "{{token}}"}'} />
      </VariableActionsProvider>,
    );
    const view = EditorView.findFromDOM(await screen.findByLabelText("GraphQL variables"))!;
    await waitFor(() =>
      expect([...view.contentDOM.querySelectorAll(".cm-template-variable")].map((node) => node.textContent)).toEqual([
        "{{token}}",
      ]),
    );

    const text = '{"a": "{{tok';
    act(() =>
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        selection: { anchor: text.length },
      }),
    );
    act(() => void startCompletion(view));
    await waitFor(() =>
      expect(currentCompletions(view.state).map((option) => option.label)).toEqual([
        "token",
        "Create environment variable “tok”",
        "Create dynamic variable “tok”",
      ]),
    );
    act(() => view.dispatch({ effects: setSelectedCompletion(1) }));
    // The list takes a choice only once it has been open for a moment.
    await waitFor(() => {
      let taken = false;
      act(() => {
        taken = acceptCompletion(view);
      });
      expect(taken).toBe(true);
    });
    expect(host.onCreateMissingVariable).toHaveBeenCalledWith("tok", "static");
  });
});

describe("Ctrl+Enter in the GraphQL editors", () => {
  // The workbench sends on the key it hears at the document; the editor must not type a line
  // break into the query or the variables first.
  it.each([
    ["the query", false, "query Q { a }"],
    ["the variables", true, '{"a": 1}'],
  ])("in %s only reaches the workbench", async (_name, variables, value) => {
    const onChange = vi.fn();
    render(<GraphqlCodeEditor variables={variables} label="Editor" value={value} onChange={onChange} />);
    const view = EditorView.findFromDOM(await screen.findByLabelText("Editor"))!;
    act(() => view.dispatch({ selection: { anchor: value.length } }));
    const reached = vi.fn();
    document.addEventListener("keydown", reached);
    act(() => {
      view.contentDOM.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Enter", code: "Enter", ctrlKey: true, bubbles: true, cancelable: true }),
      );
    });
    document.removeEventListener("keydown", reached);
    expect(view.state.doc.toString()).toBe(value);
    expect(onChange).not.toHaveBeenCalled();
    expect(reached).toHaveBeenCalledTimes(1);
  });
});
