// The HTTP method button and its menu; the method keys pick a method only while the menu is open.
import { Check } from "lucide-react";
import { useState } from "react";
import { useHotkeys } from "react-hotkeys-hook";
import { mergeClassNames } from "@/lib/class-names";
import { methodShortcut, SHORTCUTS } from "@/lib/shortcuts";
import { HTTP_METHODS } from "@/model/request-defaults";
import { Menu, MenuRadioItem, methodColor, ShortcutHint } from "@/ui";

export interface MethodPickerProps {
  method: string;
  onMethodChange: (method: string) => void;
}

const modalDialogOpen = () => document.querySelector("dialog[open]") !== null;

export function MethodPicker({ method, onMethodChange }: MethodPickerProps) {
  const [open, setOpen] = useState(false);
  const pick = (next: string) => {
    onMethodChange(next);
    setOpen(false);
  };

  useHotkeys(
    SHORTCUTS.openMethodSelector.hotkey,
    () => {
      if (!modalDialogOpen()) setOpen(true);
    },
    { preventDefault: true, enableOnFormTags: true, enableOnContentEditable: true },
  );
  useHotkeys(
    HTTP_METHODS.map((name) => methodShortcut(name)?.hotkey).filter((key): key is string => key !== undefined),
    (event) => {
      const chosen = HTTP_METHODS.find((name) => methodShortcut(name)?.hotkey === event.key.toLowerCase());
      if (chosen) pick(chosen);
    },
    { enabled: open, preventDefault: true, enableOnFormTags: true },
    [open],
  );

  return (
    <Menu
      label="HTTP methods"
      open={open}
      onOpenChange={setOpen}
      className="w-method-popover"
      trigger={
        <button
          type="button"
          aria-label="Choose HTTP method"
          className={mergeClassNames(
            "ui-focus-ring flex h-control-md shrink-0 items-center rounded-ui-md px-ui-2 font-code text-ui-sm font-semibold",
            methodColor(method).text,
          )}
        >
          {method}
        </button>
      }
    >
      {HTTP_METHODS.map((name) => {
        const shortcut = methodShortcut(name);
        return (
          <MenuRadioItem
            key={name}
            checked={name === method}
            textValue={name}
            onSelect={() => pick(name)}
            indicator={
              <Check
                aria-hidden="true"
                className={mergeClassNames("size-ui-3", name === method ? "opacity-ui-visible" : "opacity-ui-hidden")}
              />
            }
            trailing={shortcut && <ShortcutHint keys={shortcut.keys} />}
          >
            <span className={mergeClassNames("flex-1 font-code text-ui-sm", methodColor(name).text)}>{name}</span>
          </MenuRadioItem>
        );
      })}
    </Menu>
  );
}
