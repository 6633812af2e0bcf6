import { render, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { JsonPreview } from "./json-preview";
import { fillDomGaps } from "./testing/dom-gaps";

beforeAll(fillDomGaps);

// The colour a highlight class gets, read from the style rules the editor mounted.
function colourOf(element: Element): string | undefined {
  for (const sheet of Array.from(document.styleSheets)) {
    for (const rule of Array.from(sheet.cssRules)) {
      if (!(rule instanceof CSSStyleRule)) continue;
      if (element.matches(rule.selectorText) && rule.style.color) return rule.style.color;
    }
  }
  return undefined;
}

function tokenSpan(root: HTMLElement, text: string): HTMLElement {
  const span = Array.from(root.querySelectorAll<HTMLElement>(".cm-line span")).find((s) => s.textContent === text);
  if (!span) throw new Error(`no token ${text}`);
  return span;
}

describe("JsonPreview", () => {
  it("pretty-prints read-only JSON with the syntax colours and no gutters", async () => {
    const { container } = render(<JsonPreview value={{ a: [1, true, null, "x"] }} label="Claims JSON" />);
    const content = await screen.findByLabelText("Claims JSON");
    await waitFor(() => expect(container.querySelectorAll(".cm-line")).toHaveLength(8));
    const lines = Array.from(container.querySelectorAll(".cm-line")).map((l) => l.textContent);
    expect(lines).toEqual(["{", '  "a": [', "    1,", "    true,", "    null,", '    "x"', "  ]", "}"]);
    expect(content).toHaveAttribute("contenteditable", "false");
    expect(content).toHaveAttribute("aria-readonly", "true");
    expect(container.querySelector(".cm-lineWrapping")).not.toBeNull();
    expect(container.querySelector(".cm-gutters")).toBeNull();
    expect(container.querySelector(".cm-activeLine")).toBeNull();
    expect(container.firstElementChild).toHaveClass("ui-json-preview", "rounded-ui-lg");

    // The highlighter parses in time slices: under load its spans come a little after the lines.
    await waitFor(() => ['"a"', "1", "true", "null", '"x"'].forEach((token) => tokenSpan(container, token)));
    expect(colourOf(tokenSpan(container, '"a"'))).toBe("var(--syntax-property)");
    expect(colourOf(tokenSpan(container, "1"))).toBe("var(--syntax-number)");
    expect(colourOf(tokenSpan(container, "true"))).toBe("var(--syntax-boolean)");
    expect(colourOf(tokenSpan(container, "null"))).toBe("var(--syntax-boolean)");
    expect(colourOf(tokenSpan(container, '"x"'))).toBe("var(--syntax-string)");
  });
});
