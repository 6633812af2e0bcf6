import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { Button } from "./button";
import { Menu, MenuItem, MenuSeparator, SubMenu } from "./menu";
import { fillDomGaps } from "./testing/dom-gaps";
import { Tooltip } from "./tooltip";

beforeAll(fillDomGaps);

function Actions({ onSelect, withTooltip = false }: { onSelect: (name: string) => void; withTooltip?: boolean }) {
  const [open, setOpen] = useState(false);
  const button = (
    <Button type="button" aria-label="Actions">
      …
    </Button>
  );
  return (
    <>
      <Menu
        label="Row actions"
        open={open}
        onOpenChange={setOpen}
        trigger={
          withTooltip ? (
            <Tooltip content="Actions for the row" suppressed={open} delay={0}>
              {button}
            </Tooltip>
          ) : (
            button
          )
        }
      >
        <MenuItem onSelect={() => onSelect("rename")}>Rename</MenuItem>
        <MenuItem onSelect={() => onSelect("duplicate")}>Duplicate</MenuItem>
        <MenuItem disabled onSelect={() => onSelect("export")}>
          Export
        </MenuItem>
        <SubMenu label="Move to…" menuLabel="Move to folder">
          <MenuItem disabled onSelect={() => onSelect("root")}>
            Root
          </MenuItem>
          <MenuItem onSelect={() => onSelect("auth")}>Auth</MenuItem>
        </SubMenu>
        <MenuSeparator />
        <MenuItem danger onSelect={() => onSelect("delete")}>
          Delete
        </MenuItem>
      </Menu>
      <input aria-label="Elsewhere" />
    </>
  );
}

const focused = () => document.activeElement?.textContent?.trim();

describe("Menu", () => {
  it("is driven by the keyboard: arrows wrap and skip disabled entries, Home, End, typing a name", async () => {
    const user = userEvent.setup();
    const onSelect = vi.fn();
    render(<Actions onSelect={onSelect} />);
    const trigger = screen.getByRole("button", { name: "Actions" });
    trigger.focus();
    await user.keyboard("{Enter}");
    const menu = await screen.findByRole("menu", { name: "Row actions" });
    await waitFor(() => expect(focused()).toBe("Rename"));

    const steps: [string, string][] = [
      ["{ArrowDown}", "Duplicate"],
      ["{ArrowDown}", "Move to…"], // Export is disabled
      ["{ArrowDown}", "Delete"],
      ["{ArrowDown}", "Rename"], // from the last entry round to the first
      ["{ArrowUp}", "Delete"],
      ["{Home}", "Rename"],
      ["{End}", "Delete"],
      ["d", "Duplicate"],
    ];
    for (const [key, expected] of steps) {
      await user.keyboard(key);
      expect(focused(), key).toBe(expected);
    }
    expect(within(menu).getByRole("menuitem", { name: "Export" })).toBeDisabled();

    await user.keyboard("{ArrowUp}{Enter}");
    expect(onSelect).toHaveBeenCalledExactlyOnceWith("rename");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(trigger).toHaveFocus());
  });

  it("opens a sub-menu with the right arrow and leaves it with the left one; Escape closes and gives the focus back", async () => {
    const user = userEvent.setup();
    const onSelect = vi.fn();
    render(<Actions onSelect={onSelect} />);
    const trigger = screen.getByRole("button", { name: "Actions" });
    trigger.focus();
    await user.keyboard("{ArrowDown}");
    await screen.findByRole("menu", { name: "Row actions" });
    await user.keyboard("m{ArrowRight}");
    const choices = await screen.findByRole("menu", { name: "Move to folder" });
    await waitFor(() => expect(focused()).toBe("Auth"));
    await user.keyboard("{ArrowLeft}");
    await waitFor(() => expect(screen.queryByRole("menu", { name: "Move to folder" })).toBeNull());
    expect(focused()).toBe("Move to…");
    expect(choices).not.toBeInTheDocument();

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(trigger).toHaveFocus());
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("opens on a click without a pointer behind it, as a script or assistive technology sends", async () => {
    render(<Actions onSelect={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Actions" }));
    expect(await screen.findByRole("menu", { name: "Row actions" })).toBeInTheDocument();
  });

  it("leaves the focus where an action put it instead of taking it back to the trigger", async () => {
    const user = userEvent.setup();
    function MovesFocus() {
      return (
        <>
          <Menu label="Row actions" trigger={<button type="button">Actions</button>}>
            <MenuItem onSelect={() => screen.getByRole("textbox", { name: "Name" }).focus()}>Rename</MenuItem>
          </Menu>
          <input aria-label="Name" />
        </>
      );
    }
    render(<MovesFocus />);
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Rename" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(screen.getByRole("textbox", { name: "Name" })).toHaveFocus();
  });

  it("as a context menu opens at its anchor and gives the focus back to the element named for it", async () => {
    const user = userEvent.setup();
    function Row() {
      const [open, setOpen] = useState(false);
      const row = useRef<HTMLButtonElement>(null);
      return (
        <div className="relative">
          <button
            ref={row}
            type="button"
            onContextMenu={(event) => {
              event.preventDefault();
              setOpen(true);
            }}
          >
            Row
          </button>
          <Menu label="Tab actions" open={open} onOpenChange={setOpen} returnFocus={row}>
            <MenuItem onSelect={vi.fn()}>Close tab</MenuItem>
          </Menu>
        </div>
      );
    }
    render(<Row />);
    const row = screen.getByRole("button", { name: "Row" });
    fireEvent.contextMenu(row);
    await screen.findByRole("menu", { name: "Tab actions" });
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(row).toHaveFocus());
  });
});

describe("Tooltip", () => {
  it("shows on hover, closes when its trigger is pressed and stays closed while the menu it opened is open", async () => {
    const user = userEvent.setup();
    render(<Actions onSelect={vi.fn()} withTooltip />);
    const trigger = screen.getByRole("button", { name: "Actions" });
    await user.hover(trigger);
    expect(await screen.findByRole("tooltip")).toHaveTextContent("Actions for the row");

    await user.click(trigger);
    await screen.findByRole("menu", { name: "Row actions" });
    expect(screen.queryByRole("tooltip")).toBeNull();
    // The pointer resting on the trigger again does not bring it back over the menu.
    await user.unhover(trigger);
    await user.hover(trigger);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(screen.getByRole("menu", { name: "Row actions" })).toBeInTheDocument();
  });

  it("goes with its trigger when the trigger leaves the page", async () => {
    const user = userEvent.setup();
    function Closable() {
      const [shown, setShown] = useState(true);
      return (
        <>
          {shown && (
            <Tooltip content="Close Alpha" delay={0}>
              <button type="button">x</button>
            </Tooltip>
          )}
          <button type="button" onClick={() => setShown(false)}>
            Close tab
          </button>
        </>
      );
    }
    render(<Closable />);
    const button = screen.getByRole("button", { name: "x" });
    await user.hover(button);
    expect(await screen.findByRole("tooltip")).toHaveTextContent("Close Alpha");
    // Taken away by something other than a press on it (a keyboard shortcut closing its tab),
    // with the pointer still where the trigger was.
    fireEvent.click(screen.getByRole("button", { name: "Close tab" }));
    expect(screen.queryByRole("button", { name: "x" })).toBeNull();
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(screen.queryByText("Close Alpha")).toBeNull();
  });
});
