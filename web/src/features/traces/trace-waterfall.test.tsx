import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { TabStateScope, TabViewStateStore } from "@/ui";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { TraceWaterfall } from "./trace-waterfall";
import type { Span, SpanRow } from "./types";

beforeAll(() => {
  fillDomGaps();
  // jsdom lays nothing out; the list measures its scroll box as a window 600 pixels high.
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
});

/** A root with three children, each with a hundred leaves: 304 rows in pre-order. */
function trace() {
  const spans: Span[] = [];
  const rows: SpanRow[] = [];
  const add = (
    id: string,
    parent: string | null,
    operation: string,
    depth: number,
    children: boolean,
    attributes = {},
  ) => {
    spans.push({
      id,
      parentSpanId: parent,
      service: depth === 2 ? "db" : "api",
      operation,
      startedAtUs: 1_000 + spans.length * 10,
      durationUs: 1_500,
      status: id === "c1-l7" ? "error" : "ok",
      attributes,
    });
    rows.push({ spanId: id, depth, hasChildren: children, matchesSearch: true });
  };
  add("root", null, "GET /orders", 0, true);
  for (let c = 0; c < 3; c += 1) {
    add(`c${c}`, "root", `handler ${c}`, 1, true);
    for (let l = 0; l < 100; l += 1)
      add(`c${c}-l${l}`, `c${c}`, `query ${c}.${l}`, 2, false, { "db.statement": `select ${c}-${l}`, rows: 3 });
  }
  return { spans, rows };
}

function renderWaterfall(findQuery = "", counts: number[] = []) {
  const { spans, rows } = trace();
  const store = new TabViewStateStore();
  const view = (query: string) => (
    <TabStateScope store={store} id="tab">
      <TraceWaterfall
        spans={spans}
        rows={rows}
        stateKey="trace:t1"
        findQuery={query}
        findMatchIndex={0}
        onFindMatchCount={(count) => counts.push(count)}
      />
    </TabStateScope>
  );
  const result = render(view(findQuery));
  return { ...result, rerenderWith: (query: string) => result.rerender(view(query)) };
}

const tree = () => screen.getByRole("tree", { name: "Trace spans" });
const shownIds = () =>
  within(tree())
    .queryAllByRole("treeitem")
    .map((item) => item.getAttribute("data-span-id"));

describe("TraceWaterfall", () => {
  it("renders only a window of the rows and collapses and expands a subtree", () => {
    renderWaterfall();
    const first = shownIds();
    expect(first[0]).toBe("root");
    expect(first.length).toBeLessThan(60);
    expect(within(tree()).getByRole("treeitem", { name: /GET \/orders/ })).toHaveAttribute("aria-expanded", "true");
    fireEvent.click(screen.getByRole("button", { name: "Collapse handler 0" }));
    expect(shownIds().slice(0, 3)).toEqual(["root", "c0", "c1"]);
    fireEvent.click(screen.getByRole("button", { name: "Expand handler 0" }));
    expect(shownIds().slice(0, 3)).toEqual(["root", "c0", "c0-l0"]);
  });

  it("opens the collapsed subtree of the current match and closes it again when the find is cleared", () => {
    const counts: number[] = [];
    const { rerenderWith } = renderWaterfall("", counts);
    fireEvent.click(screen.getByRole("button", { name: "Collapse handler 0" }));
    fireEvent.click(screen.getByRole("button", { name: "Collapse handler 1" }));
    fireEvent.click(screen.getByRole("button", { name: "Collapse handler 2" }));
    expect(shownIds()).toEqual(["root", "c0", "c1", "c2"]);
    rerenderWith("SELECT 2-4");
    // c2-l4 and c2-l40 to c2-l49; the first is current and its collapsed parent opens.
    expect(counts.at(-1)).toBe(11);
    expect(shownIds().slice(0, 6)).toEqual(["root", "c0", "c1", "c2", "c2-l0", "c2-l1"]);
    expect(within(tree()).getByRole("treeitem", { name: /query 2\.4\b/ }).className).toContain(
      "bg-action-brand-surface",
    );
    expect(screen.getByRole("button", { name: "Collapse handler 2" })).toBeInTheDocument();
    rerenderWith("");
    expect(counts.at(-1)).toBe(0);
    expect(shownIds()).toEqual(["root", "c0", "c1", "c2"]);
  });

  it("shows the selected span in the inspector until it is closed", () => {
    renderWaterfall();
    fireEvent.click(screen.getByRole("button", { name: "Inspect query 0.3" }));
    const inspector = screen.getByRole("complementary", { name: "Span details" });
    expect(within(inspector).getByRole("heading", { name: "query 0.3" })).toBeInTheDocument();
    expect(within(inspector).getByText("Span ID").nextSibling).toHaveTextContent("c0-l3");
    expect(within(inspector).getByText("Parent span").nextSibling).toHaveTextContent("c0");
    expect(within(inspector).getByText("Duration").nextSibling).toHaveTextContent("1.5 ms");
    expect(within(inspector).getByText("Start offset").nextSibling).toHaveTextContent("50 µs");
    expect(within(inspector).getByText("db.statement").nextSibling).toHaveTextContent("select 0-3");
    expect(within(inspector).getByText("rows").nextSibling).toHaveTextContent("3");
    expect(within(tree()).getByRole("treeitem", { name: /query 0\.3/ })).toHaveAttribute("aria-selected", "true");
    fireEvent.click(within(inspector).getByRole("button", { name: "Close span details" }));
    expect(screen.queryByRole("complementary", { name: "Span details" })).toBeNull();
  });

  it("says so when there are no rows", () => {
    render(<TraceWaterfall spans={[]} rows={[]} findQuery="" findMatchIndex={0} onFindMatchCount={() => undefined} />);
    expect(screen.getByText("No spans match this search.")).toBeInTheDocument();
  });
});
