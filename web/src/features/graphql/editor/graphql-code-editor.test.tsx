import { acceptCompletion, currentCompletions, setSelectedCompletion, startCompletion } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { act, render, screen, waitFor } from "@testing-library/react";
import type { Variable } from "@/model/workspace";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { GraphqlCodeEditor } from "./graphql-code-editor";

const definitions: Variable[] = [
  { id: "v-token", name: "token", kind: "static", enabled: true, sensitive: false, value: "t" },
];

beforeAll(fillTextRangeRects);

// Drawn on its own, not through the deferred view that fetches the {{variable}} help with it: the
// editor takes the help when it arrives, and then offers and creates variables through the host.
describe("GraphqlCodeEditor's {{variable}} help", () => {
  it("reaches an editor drawn before it arrived: templates coloured, names offered, a missing one created", async () => {
    const host = { definitions, onCreateMissingVariable: vi.fn(), onOpenVariable: vi.fn() };
    render(
      <GraphqlCodeEditor
        variables
        label="GraphQL variables"
        value={'{"a": "{{token}}"}'}
        templateVariableActions={host}
      />,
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
