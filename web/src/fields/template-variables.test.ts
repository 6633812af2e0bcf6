import { CompletionContext, type Completion } from "@codemirror/autocomplete";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { Variable } from "@/model/workspace";
import { templateVariableCompletion } from "./template-variables";
import type { VariableActions } from "./variable-actions";

const definitions: Variable[] = [
  { id: "v1", name: "baseUrl", kind: "static", enabled: true, sensitive: false, value: "x" },
  { id: "v2", name: "BATCH", kind: "static", enabled: true, sensitive: false },
  {
    id: "v3",
    name: "token",
    kind: "dynamic-request",
    enabled: true,
    sensitive: false,
    documentId: "d",
    expression: "$.t",
    language: "jsonpath",
    refresh: "every-time",
    environment: { type: "current" },
  },
  { id: "v4", name: "abandoned", kind: "static", enabled: false, sensitive: false },
];

function setup(marked: string) {
  const created: Array<[string, string]> = [];
  const actions: VariableActions = {
    definitions,
    onCreateMissingVariable: (name, kind) => created.push([name, kind]),
    onOpenVariable: () => {},
  };
  const pos = marked.indexOf("|");
  const view = new EditorView({
    state: EditorState.create({ doc: marked.replace("|", ""), selection: { anchor: pos } }),
  });
  const result = templateVariableCompletion(actions)(new CompletionContext(view.state, pos, false));
  const apply = (label: string) => {
    const option = result!.options.find((o) => o.label === label) as Completion;
    (option.apply as (v: EditorView, c: Completion, from: number, to: number) => void)(view, option, result!.from, pos);
    return view.state.doc.toString();
  };
  return { result, apply, created };
}

describe("templateVariableCompletion", () => {
  it("offers the enabled variables whose names hold the typed text in any case, with their kinds", () => {
    const { result } = setup("{{ba|");
    expect(result!.options.map((o) => [o.label, o.detail])).toEqual([
      ["baseUrl", "Static"],
      ["BATCH", "Static"],
      ["Create environment variable “ba”", undefined],
      ["Create dynamic variable “ba”", undefined],
    ]);
    expect(setup("{{ |").result!.options.map((o) => o.label)).toEqual(["baseUrl", "BATCH", "token"]);
    expect(setup("{ba|").result).toBeNull();
  });

  it("closes the braces unless they already follow", () => {
    expect(setup('{"u": "{{ba|"}').apply("baseUrl")).toBe('{"u": "{{baseUrl}}"}');
    expect(setup('{"u": "{{ba|}}"}').apply("baseUrl")).toBe('{"u": "{{baseUrl}}"}');
  });

  it("creates a missing variable of the chosen kind, and offers no creation for an exact name", () => {
    const { apply, created } = setup("{{region|");
    expect(apply("Create dynamic variable “region”")).toBe("{{region}}");
    expect(created).toEqual([["region", "dynamic-request"]]);
    expect(setup("{{token|").result!.options.map((o) => o.label)).toEqual(["token"]);
  });
});
