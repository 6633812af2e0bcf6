import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { Variable } from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { SecretInput } from "./secret-input";
import { VariableActionsProvider, type VariableActions } from "./variable-actions";
import { VariableInput } from "./variable-input";

beforeAll(fillDomGaps);

const definitions: Variable[] = [
  { id: "a", name: "apiBase", enabled: true, sensitive: false, kind: "static", value: "https://api.test" },
  {
    id: "b",
    name: "apiKey",
    enabled: true,
    sensitive: true,
    kind: "static",
    value: "",
    secretRef: "yorl/w/variables/b",
  },
  { id: "c", name: "apiOld", enabled: false, sensitive: false, kind: "static", value: "x" },
];

function renderInput(initial: string, actions: Partial<VariableActions> = {}) {
  const onChange = vi.fn();
  const value: VariableActions = { definitions, onOpenVariable: vi.fn(), onCreateMissingVariable: vi.fn(), ...actions };
  function Field() {
    const [text, setText] = useState(initial);
    return (
      <VariableInput
        aria-label="URL"
        value={text}
        onValueChange={(next) => {
          onChange(next);
          setText(next);
        }}
      />
    );
  }
  render(
    <VariableActionsProvider value={value}>
      <Field />
    </VariableActionsProvider>,
  );
  const input = screen.getByLabelText<HTMLInputElement>("URL");
  return { input, onChange, actions: value };
}

function typeAt(input: HTMLInputElement, text: string) {
  input.focus();
  fireEvent.change(input, { target: { value: text } });
  input.setSelectionRange(text.length, text.length);
  fireEvent.keyUp(input, { key: text.at(-1) });
}

describe("VariableInput", () => {
  it("suggests enabled variables for the name being typed and inserts the chosen one", async () => {
    const { input, onChange } = renderInput("");
    typeAt(input, "{{api");
    const options = await screen.findAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["apiBaseStatic", "apiKeyStatic"]);
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange).toHaveBeenLastCalledWith("{{apiKey}}");
    expect(input.selectionStart).toBe("{{apiKey}}".length);
  });

  it("tells what a written template stands for, and offers to create an undefined one", async () => {
    const { input, actions } = renderInput("");
    typeAt(input, "{{apiBase}}");
    input.setSelectionRange(4, 4);
    fireEvent.keyUp(input, { key: "ArrowLeft" });
    expect(await screen.findByText("Static value")).toBeInTheDocument();
    expect(screen.getByText("https://api.test")).toBeInTheDocument();

    typeAt(input, "{{ missing }}");
    input.setSelectionRange(5, 5);
    fireEvent.keyUp(input, { key: "ArrowLeft" });
    expect(await screen.findByText("is not defined", { exact: false })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Create dynamic variable" }));
    expect(actions.onCreateMissingVariable).toHaveBeenCalledWith("missing", "dynamic-request", false);
  });
});

describe("SecretInput", () => {
  it("reveals on demand and says when the clipboard cannot be written", async () => {
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<SecretInput aria-label="Token" templates={false} value="s3cret" onValueChange={() => undefined} />);
    const field = screen.getByLabelText("Token");
    expect(field).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "Reveal Token" }));
    expect(field).toHaveAttribute("type", "text");
    expect(screen.getByRole("button", { name: "Hide Token" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Copy Token" }));
    expect(
      await screen.findByText("Clipboard unavailable. Reveal and select the value to copy it."),
    ).toBeInTheDocument();
    expect(writeText).toHaveBeenCalledWith("s3cret");
  });
});
