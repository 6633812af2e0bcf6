import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "./button";
import { Collapsible } from "./collapsible";
import { FormField } from "./form-field";
import { ModalDialog } from "./modal-dialog";
import { NamePromptDialog } from "./name-prompt-dialog";
import { Popover, PopoverContent, PopoverTrigger } from "./popover";
import { SegmentedSwitch } from "./segmented-switch";
import { Select, type SelectOption } from "./select";
import { keyLabel, ShortcutHint } from "./shortcut-hint";
import { TabList, type TabOption } from "./tab-list";
import { TabStateScope, TabViewStateStore, useClearTabState, useTabState } from "./tab-state";
import { fillDomGaps } from "./testing/dom-gaps";

beforeAll(fillDomGaps);
afterEach(() => vi.restoreAllMocks());

describe("mergeClassNames", () => {
  it.each([
    ["text-ui-md text-content-primary", "text-ui-sm", "text-content-primary text-ui-sm"],
    ["size-control-sm text-ui-md", "size-ui-5", "text-ui-md size-ui-5"],
    ["rounded-ui-md", "rounded-ui-lg", "rounded-ui-lg"],
    ["gap-ui-2 px-ui-3", "gap-ui-1", "px-ui-3 gap-ui-1"],
    ["h-control-md", "h-control-lg", "h-control-lg"],
    ["bg-yorl-elevated text-content-secondary", "bg-yorl-highlight", "text-content-secondary bg-yorl-highlight"],
    ["opacity-ui-disabled", "opacity-ui-inactive", "opacity-ui-inactive"],
    ["shadow-button", "shadow-popover", "shadow-popover"],
    ["duration-ui-fast", "duration-ui-layout", "duration-ui-layout"],
    ["font-ui font-medium", "font-code", "font-medium font-code"],
    ["w-ui-dialog", "w-ui-name-dialog", "w-ui-name-dialog"],
    ["text-ui-sm text-accent-red", "text-ui-code", "text-accent-red text-ui-code"],
  ])("%s then %s gives %s", (first, later, expected) => {
    expect(mergeClassNames(first, later)).toBe(expected);
  });

  it("takes arrays and flag objects and skips falsy values", () => {
    expect(mergeClassNames(["a", false, null], { b: true, c: false }, undefined, "d")).toBe("a b d");
  });

  it("lets a caller's className win over a button's own size", () => {
    render(
      <Button size="icon" className="size-ui-5" aria-label="Close">
        x
      </Button>,
    );
    const classes = screen.getByRole("button", { name: "Close" }).className.split(" ");
    expect(classes).toContain("size-ui-5");
    expect(classes).not.toContain("size-control-sm");
  });
});

const OPTIONS: SelectOption[] = [
  { value: "json", label: "JSON" },
  { value: "xml", label: "XML" },
  { value: "text", label: "Text" },
];

function SelectHarness({ initial, onChange }: { initial: string; onChange?: (v: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <Select
      label="Body type"
      value={value}
      options={OPTIONS}
      onValueChange={(next) => {
        setValue(next);
        onChange?.(next);
      }}
    />
  );
}

describe("FormField", () => {
  it("binds its label and hint to whatever control it holds", async () => {
    render(
      <>
        <FormField label="Description" hint="Shown in the workspace list">
          {({ id, describedBy }) => <textarea id={id} aria-describedby={describedBy} />}
        </FormField>
        <FormField label="Token" secret defaultValue="s3cret" />
        <FormField shape="fieldset" label="Extraction strategy">
          <input aria-label="Response path" />
        </FormField>
        <FormField shape="label" label="File path">
          <input />
        </FormField>
      </>,
    );
    const description = screen.getByLabelText("Description");
    expect(description.tagName).toBe("TEXTAREA");
    expect(description).toHaveAccessibleDescription("Shown in the workspace list");
    expect(screen.getByLabelText("Token")).toHaveAttribute("type", "password");
    expect(screen.getByRole("group", { name: "Extraction strategy" })).toContainElement(
      screen.getByRole("textbox", { name: "Response path" }),
    );
    await userEvent.click(screen.getByText("File path"));
    expect(screen.getByRole("textbox", { name: "File path" })).toHaveFocus();
  });

  it.each([
    ["given its value", { value: "s3cret", onChange: () => {} }],
    ["keeping its own text", { defaultValue: "s3cret" }],
  ])("copies a secret field without showing it and reveals it on demand, %s", async (_case, value) => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<FormField label="Token" secret hint="Sent as a bearer token" {...value} />);
    const field = screen.getByLabelText("Token");
    expect(field).toHaveAttribute("type", "password");
    expect(field).toHaveAccessibleDescription("Sent as a bearer token");
    fireEvent.click(screen.getByRole("button", { name: "Copy Token" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("s3cret"));
    expect(field).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "Reveal Token" }));
    expect(field).toHaveAttribute("type", "text");
    expect(field).toHaveValue("s3cret");
    fireEvent.click(screen.getByRole("button", { name: "Hide Token" }));
    expect(field).toHaveAttribute("type", "password");
  });
});

describe("Select", () => {
  it("shows the first option when the value matches none, and arrows focus around it", async () => {
    const user = userEvent.setup();
    render(<SelectHarness initial="missing" />);
    const trigger = screen.getByRole("combobox", { name: "Body type" });
    expect(trigger).toHaveTextContent("JSON");
    expect(trigger).toHaveAttribute("aria-expanded", "false");

    trigger.focus();
    await user.keyboard("{ArrowDown}");
    expect(trigger).toHaveAttribute("aria-expanded", "true");
    expect(trigger).toHaveAttribute("aria-controls", screen.getByRole("listbox").id);
    await waitFor(() => expect(screen.getByRole("option", { name: "XML" })).toHaveFocus());

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    trigger.focus();
    await user.keyboard("{ArrowUp}");
    await waitFor(() => expect(screen.getByRole("option", { name: "Text" })).toHaveFocus());
  });

  it("moves through options with wrap-round, Home and End, and picks with Enter", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<SelectHarness initial="text" onChange={onChange} />);
    await user.click(screen.getByRole("combobox"));
    const option = (name: string) => screen.getByRole("option", { name });
    await waitFor(() => expect(option("Text")).toHaveFocus());
    expect(option("Text")).toHaveAttribute("aria-selected", "true");

    await user.keyboard("{ArrowDown}");
    await waitFor(() => expect(option("JSON")).toHaveFocus());
    await user.keyboard("{ArrowUp}");
    await waitFor(() => expect(option("Text")).toHaveFocus());
    await user.keyboard("{Home}");
    await waitFor(() => expect(option("JSON")).toHaveFocus());
    await user.keyboard("{End}");
    await waitFor(() => expect(option("Text")).toHaveFocus());
    await user.keyboard("{ArrowUp}");
    await waitFor(() => expect(option("XML")).toHaveFocus());
    await user.keyboard("{Enter}");

    expect(onChange).toHaveBeenCalledWith("xml");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("combobox")).toHaveTextContent("XML");
  });

  it("closes on Escape or an outside press without a change", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(
      <div>
        <SelectHarness initial="json" onChange={onChange} />
        <p>outside</p>
      </div>,
    );
    await user.click(screen.getByRole("combobox"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    await user.click(screen.getByRole("combobox"));
    await user.click(screen.getByText("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it("remembers its open state per tab", async () => {
    const user = userEvent.setup();
    const store = new TabViewStateStore();
    const tab = (id: string) => (
      <TabStateScope key={id} store={store} id={id}>
        <SelectHarness initial="json" />
      </TabStateScope>
    );
    const view = render(tab("w:a"));
    await user.click(screen.getByRole("combobox"));
    view.rerender(tab("w:b"));
    expect(screen.getByRole("combobox")).toHaveAttribute("aria-expanded", "false");
    view.rerender(tab("w:a"));
    expect(screen.getByRole("combobox")).toHaveAttribute("aria-expanded", "true");
    expect(store.scope("w:a").get("select.Body type")).toBe(true);
  });
});

function TabsHarness({ options, onChange }: { options: TabOption[]; onChange: (v: string) => void }) {
  const [value, setValue] = useState(options.find((o) => !o.disabled)?.value ?? "a");
  return (
    <TabList
      label="Request"
      id="request-tabs"
      panelId="request-panel"
      value={value}
      options={options}
      onValueChange={(next) => {
        setValue(next);
        onChange(next);
      }}
    />
  );
}

describe("TabList", () => {
  const tabs = (disabled: string[]): TabOption[] =>
    ["a", "b", "c"].map((value) => ({ value, label: value.toUpperCase(), disabled: disabled.includes(value) }));

  it.each([
    { disabled: ["b"], start: "A", key: "{ArrowRight}", expected: "c" },
    { disabled: ["b"], start: "C", key: "{ArrowLeft}", expected: "a" },
    { disabled: [], start: "C", key: "{ArrowRight}", expected: "a" },
    { disabled: [], start: "A", key: "{ArrowLeft}", expected: "c" },
    { disabled: ["c"], start: "A", key: "{End}", expected: "b" },
    { disabled: ["a"], start: "C", key: "{Home}", expected: "b" },
    { disabled: ["b", "c"], start: "A", key: "{ArrowRight}", expected: "a" },
  ])("with $disabled disabled, $key on $start selects $expected", async ({ disabled, start, key, expected }) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<TabsHarness options={tabs(disabled)} onChange={onChange} />);
    const startTab = screen.getByRole("tab", { name: start });
    await user.click(startTab);
    onChange.mockClear();
    await user.keyboard(key);
    expect(onChange).toHaveBeenLastCalledWith(expected);
    expect(screen.getByRole("tab", { name: expected.toUpperCase() })).toHaveFocus();
    expect(screen.getByRole("tab", { name: expected.toUpperCase() })).toHaveAttribute("tabindex", "0");
  });

  it("changes nothing when every tab is disabled, and leaves other keys alone", () => {
    const onChange = vi.fn();
    render(
      <TabList label="Request" id="t" panelId="p" value="a" options={tabs(["a", "b", "c"])} onValueChange={onChange} />,
    );
    const first = screen.getByRole("tab", { name: "A" });
    for (const key of ["ArrowRight", "ArrowLeft", "Home", "End"]) fireEvent.keyDown(first, { key });
    expect(onChange).not.toHaveBeenCalled();
    const other = fireEvent.keyDown(first, { key: "x" });
    expect(other).toBe(true);
  });

  it("ties tabs to the panel and the list's id", () => {
    render(<TabsHarness options={tabs([])} onChange={() => {}} />);
    const tab = screen.getByRole("tab", { name: "B" });
    expect(tab).toHaveAttribute("id", "request-tabs-b");
    expect(tab).toHaveAttribute("aria-controls", "request-panel");
    expect(tab).toHaveAttribute("tabindex", "-1");
    expect(screen.getByRole("tablist", { name: "Request" })).toBeInTheDocument();
  });
});

describe("SegmentedSwitch", () => {
  const MODES = [
    { value: "form", label: "Form" },
    { value: "json", label: "JSON" },
  ] as const;

  function SwitchHarness({ onChange }: { onChange: (value: "form" | "json") => void }) {
    const [mode, setMode] = useState<"form" | "json">("form");
    const choose = (next: "form" | "json") => {
      setMode(next);
      onChange(next);
    };
    return <SegmentedSwitch value={mode} options={MODES} onValueChange={choose} label="Variables editor" />;
  }

  it.each([
    { how: "a click", press: (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByText("JSON")) },
    { how: "Tab then Space", press: (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Tab}{Tab} ") },
    { how: "Tab then Enter", press: (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Tab}{Tab}{Enter}") },
  ])("moves the pressed option with $how", async ({ press }) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<SwitchHarness onChange={onChange} />);
    const group = screen.getByRole("group", { name: "Variables editor" });
    const form = within(group).getByRole("button", { name: "Form" });
    const json = within(group).getByRole("button", { name: "JSON" });
    expect([form, json].map((option) => option.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    await press(user);
    expect(onChange).toHaveBeenLastCalledWith("json");
    expect([form, json].map((option) => option.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
  });
});

describe("ModalDialog", () => {
  const dialogRect = { left: 100, top: 100, right: 300, bottom: 300, width: 200, height: 200, x: 100, y: 100 };

  it("asks the caller to close on Escape and stays open until unmounted", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const view = render(
      <ModalDialog title="Rename" onClose={onClose}>
        <input aria-label="Name" />
      </ModalDialog>,
    );
    const dialog = screen.getByRole<HTMLDialogElement>("dialog", { name: "Rename" });
    expect(dialog.open).toBe(true);
    await waitFor(() => expect(screen.getByLabelText("Name")).toHaveFocus());
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
    view.unmount();
    expect(dialog.open).toBe(false);
  });

  it("closes on a backdrop click but not on a click inside its rectangle", () => {
    const onClose = vi.fn();
    render(
      <ModalDialog title="Settings" onClose={onClose}>
        <p>Body</p>
      </ModalDialog>,
    );
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    vi.spyOn(dialog, "getBoundingClientRect").mockReturnValue({ ...dialogRect, toJSON: () => ({}) });
    fireEvent.click(dialog, { clientX: 150, clientY: 150 });
    fireEvent.click(screen.getByText("Body"), { clientX: 10, clientY: 10 });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(dialog, { clientX: 10, clientY: 10 });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close dialog" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("focuses the first enabled field, or the dialog itself, and gives focus back", async () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const view = render(
      <ModalDialog title="Fields" onClose={() => {}}>
        <input aria-label="Off" disabled />
        <input aria-label="On" />
      </ModalDialog>,
    );
    await waitFor(() => expect(screen.getByLabelText("On")).toHaveFocus());
    view.unmount();
    expect(opener).toHaveFocus();

    render(
      <ModalDialog title="Whole" onClose={() => {}} initialFocus="dialog">
        <input aria-label="Field" />
      </ModalDialog>,
    );
    await waitFor(() => expect(screen.getByRole("dialog", { name: "Whole" })).toHaveFocus());
    opener.remove();
  });

  it("renders popovers opened inside it within the dialog element", async () => {
    const user = userEvent.setup();
    render(
      <ModalDialog title="With menu" onClose={() => {}}>
        <Popover>
          <PopoverTrigger>Menu</PopoverTrigger>
          <PopoverContent>Menu body</PopoverContent>
        </Popover>
      </ModalDialog>,
    );
    await user.click(screen.getByRole("button", { name: "Menu" }));
    const dialog = screen.getByRole("dialog", { name: "With menu" });
    expect(dialog).toContainElement(await screen.findByText("Menu body"));
  });
});

describe("NamePromptDialog", () => {
  it("saves the trimmed name", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(<NamePromptDialog title="New folder" label="Folder name" initial="" onSave={onSave} onClose={() => {}} />);
    await user.type(screen.getByLabelText("Folder name"), "  Users  ");
    await user.keyboard("{Enter}");
    expect(onSave).toHaveBeenCalledWith("Users");
  });

  it("keeps Save disabled for blank text without asking validate", async () => {
    const user = userEvent.setup();
    const validate = vi.fn(() => "Taken");
    const onSave = vi.fn();
    render(
      <NamePromptDialog
        title="Rename"
        label="Name"
        initial=""
        validate={validate}
        onSave={onSave}
        onClose={() => {}}
      />,
    );
    await user.type(screen.getByLabelText("Name"), "   ");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(validate).not.toHaveBeenCalled();
    await user.keyboard("{Enter}");
    expect(onSave).not.toHaveBeenCalled();
  });

  it("shows the validation message and blocks saving until the name is valid", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    const onClose = vi.fn();
    render(
      <NamePromptDialog
        title="Rename"
        label="Name"
        initial="Orders"
        validate={(name) => (name === "Users" ? "A request named Users already exists" : null)}
        onSave={onSave}
        onClose={onClose}
      />,
    );
    const input = screen.getByLabelText("Name");
    await waitFor(() => expect(input).toHaveFocus());
    // Focus selects the whole name, so typing replaces it.
    await user.keyboard("Users");
    expect(screen.getByRole("alert")).toHaveTextContent("A request named Users already exists");
    expect(input).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await user.keyboard("{Enter}");
    expect(onSave).not.toHaveBeenCalled();
    await user.type(input, "2");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).toHaveBeenCalledWith("Users2");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("tab view state", () => {
  function Counter({ stateKey = "count" }: { stateKey?: string }) {
    const [count, setCount] = useTabState(stateKey, () => 0);
    const clear = useClearTabState();
    return (
      <div>
        <output>{count}</output>
        <button
          onClick={() => {
            setCount((n) => n + 1);
            setCount((n) => n + 1);
          }}
        >
          twice
        </button>
        <button onClick={() => clear("co")}>clear</button>
      </div>
    );
  }

  it("brings a tab's state back and forgets it once the tab is gone", async () => {
    const user = userEvent.setup();
    const store = new TabViewStateStore();
    const tab = (id: string) => (
      <TabStateScope key={id} store={store} id={id}>
        <Counter />
      </TabStateScope>
    );
    const view = render(tab("w:one"));
    await user.click(screen.getByText("twice"));
    expect(screen.getByRole("status")).toHaveTextContent("2");
    view.rerender(tab("w:two"));
    expect(screen.getByRole("status")).toHaveTextContent("0");
    view.rerender(tab("w:one"));
    expect(screen.getByRole("status")).toHaveTextContent("2");

    store.retain(new Set(["w:two"]));
    view.rerender(tab("w:two"));
    view.rerender(tab("w:one"));
    expect(screen.getByRole("status")).toHaveTextContent("0");
  });

  it("clears keys by prefix, and without remembering or a scope acts as plain state", async () => {
    const user = userEvent.setup();
    const store = new TabViewStateStore();
    const view = render(
      <TabStateScope store={store} id="w:x">
        <Counter />
      </TabStateScope>,
    );
    await user.click(screen.getByText("twice"));
    expect(store.scope("w:x").get("count")).toBe(2);
    await user.click(screen.getByText("clear"));
    expect(store.scope("w:x").has("count")).toBe(false);
    view.unmount();

    const forgetful = new TabViewStateStore(false);
    render(
      <TabStateScope store={forgetful} id="w:y">
        <Counter />
      </TabStateScope>,
    );
    await user.click(screen.getByText("twice"));
    expect(screen.getByRole("status")).toHaveTextContent("2");
    await user.click(screen.getByText("clear"));
    expect(forgetful.tabs.size).toBe(0);
  });

  it("takes a stored undefined as the initial state", () => {
    const store = new TabViewStateStore();
    store.scope("w:z").set("count", undefined);
    render(
      <TabStateScope store={store} id="w:z">
        <Counter />
      </TabStateScope>,
    );
    expect(screen.getByRole("status")).toHaveTextContent("");
  });
});

describe("Collapsible", () => {
  it("keeps its children mounted but inert and hidden while closed", () => {
    const view = render(
      <Collapsible open={false} orientation="horizontal">
        <input aria-label="Kept" defaultValue="typed" />
      </Collapsible>,
    );
    const region = view.container.firstElementChild as HTMLElement;
    expect(region).toHaveAttribute("data-open", "false");
    expect(region).toHaveAttribute("data-orientation", "horizontal");
    expect(region).toHaveAttribute("aria-hidden", "true");
    expect(region).toHaveAttribute("inert");
    view.rerender(
      <Collapsible open orientation="horizontal">
        <input aria-label="Kept" defaultValue="typed" />
      </Collapsible>,
    );
    expect(region).toHaveAttribute("data-open", "true");
    expect(region).not.toHaveAttribute("inert");
    expect(screen.getByLabelText("Kept")).toHaveValue("typed");
  });
});

describe("key labels", () => {
  const cases: [string, string, string][] = [
    ["mod", "⌘", "Ctrl"],
    ["ctrl", "⌃", "Ctrl"],
    ["alt", "⌥", "Alt"],
    ["Shift", "⇧", "Shift"],
    ["enter", "↵", "Enter"],
    ["ESCAPE", "esc", "Esc"],
    ["backspace", "⌫", "Backspace"],
    ["k", "K", "K"],
    ["f5", "F5", "F5"],
  ];

  it.each(cases)("%s reads %s on Apple systems and %s elsewhere", (name, apple, other) => {
    expect(keyLabel(name)).toBe(other);
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15",
    );
    expect(keyLabel(name)).toBe(apple);
  });

  it("announces a hint as words joined by plus signs", () => {
    render(<ShortcutHint keys={["mod", "shift", "1"]} />);
    const hint = screen.getByLabelText("Ctrl + Shift + 1");
    expect(hint.querySelector("kbd")).toHaveTextContent("CtrlShift1");
  });

  it("sets Apple's glyphs in the interface font and other labels in the code font", () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (iPad; CPU OS 17_0)");
    render(<ShortcutHint keys={["mod", "k"]} plain />);
    const [glyph, letter] = Array.from(screen.getByLabelText("⌘ + K").querySelectorAll("kbd > span"));
    expect(glyph).toHaveClass("font-ui", "text-ui-sm");
    expect(letter).toHaveClass("font-code", "text-ui-2xs");
    expect(screen.getByLabelText("⌘ + K").querySelector("kbd")).toHaveClass("border-0", "bg-transparent");
  });
});
