import { describe, expect, it } from "vitest";
import {
  ancestorsOf,
  barGeometry,
  currentMatch,
  findMatches,
  serviceColors,
  spanMapOf,
  timeScale,
  toggled,
  visibleRows,
} from "./waterfall-model";
import type { Span, SpanRow } from "./types";

/**
 * A trace of 311 spans: one root, ten services below it, each with three handlers, each with
 * nine queries. Rows come in pre-order, as the native side orders them.
 */
function sampleTrace() {
  const spans: Span[] = [];
  const rows: SpanRow[] = [];
  const add = (
    id: string,
    parent: string | null,
    service: string,
    operation: string,
    depth: number,
    children: boolean,
    attributes = {},
  ) => {
    spans.push({
      id,
      parentSpanId: parent,
      service,
      operation,
      startedAtUs: 1_000 + spans.length,
      durationUs: 5,
      status: "ok",
      attributes,
    });
    rows.push({ spanId: id, depth, hasChildren: children, matchesSearch: true });
  };
  add("root", null, "gateway", "GET /orders", 0, true);
  for (let s = 0; s < 10; s += 1) {
    add(`svc${s}`, "root", `service-${s}`, `call ${s}`, 1, true);
    for (let h = 0; h < 3; h += 1) {
      add(`svc${s}-h${h}`, `svc${s}`, `service-${s}`, `handler ${h}`, 2, true);
      for (let q = 0; q < 9; q += 1) {
        add(`svc${s}-h${h}-q${q}`, `svc${s}-h${h}`, "postgres", `query ${q}`, 3, false, {
          "db.statement": `select ${s}${h}${q}`,
        });
      }
    }
  }
  return { spans, rows, map: spanMapOf(spans) };
}

describe("the span tree's find and collapse", () => {
  const { spans, rows, map } = sampleTrace();

  it("hides collapsed subtrees and shows them again when expanded", () => {
    expect(rows).toHaveLength(311);
    const collapsed = toggled(new Set(), "svc3");
    const shown = visibleRows(rows, collapsed, new Set());
    expect(shown).toHaveLength(311 - 30);
    expect(shown.some((row) => row.spanId.startsWith("svc3-"))).toBe(false);
    expect(shown.some((row) => row.spanId === "svc4-h0")).toBe(true);
    expect(visibleRows(rows, toggled(collapsed, "svc3"), new Set())).toHaveLength(311);
    // A collapsed root leaves only itself; a collapsed subtree inside it changes nothing more.
    expect(visibleRows(rows, new Set(["root", "svc3-h1"]), new Set())).toEqual([rows[0]]);
  });

  it("finds spans by service, operation, id, status and attributes, in row order", () => {
    expect(findMatches(rows, map, "  SELECT 72")).toEqual([
      "svc7-h2-q0",
      "svc7-h2-q1",
      "svc7-h2-q2",
      "svc7-h2-q3",
      "svc7-h2-q4",
      "svc7-h2-q5",
      "svc7-h2-q6",
      "svc7-h2-q7",
      "svc7-h2-q8",
    ]);
    expect(findMatches(rows, map, "gateway")).toEqual(["root"]);
    expect(findMatches(rows, map, "svc9-h2-q8")).toEqual(["svc9-h2-q8"]);
    expect(findMatches(rows, map, "ok")).toHaveLength(311);
    expect(findMatches(rows, map, "   ")).toEqual([]);
    expect(currentMatch(["a", "b", "c"], 4)).toBe("b");
    expect(currentMatch(["a", "b", "c"], -1)).toBe("c");
    expect(currentMatch([], 2)).toBeUndefined();
  });

  it("opens the ancestors of the current match inside a collapsed subtree, and clearing the find closes them", () => {
    const collapsed = new Set(["svc7", "svc7-h2", "svc2"]);
    const match = currentMatch(findMatches(rows, map, "select 725"), 0);
    expect(match).toBe("svc7-h2-q5");
    const forced = ancestorsOf(match, map);
    expect([...forced]).toEqual(["svc7-h2", "svc7", "root"]);
    const shown = visibleRows(rows, collapsed, forced).map((row) => row.spanId);
    expect(shown).toContain("svc7-h2-q5");
    expect(shown).toContain("svc7-h1");
    expect(shown.some((id) => id.startsWith("svc2-"))).toBe(false);
    const cleared = visibleRows(rows, collapsed, ancestorsOf(currentMatch(findMatches(rows, map, ""), 0), map));
    expect(cleared.some((row) => row.spanId.startsWith("svc7-"))).toBe(false);
  });

  it("stops at a parent that repeats or is missing", () => {
    const loop = spanMapOf([
      { ...spans[0]!, id: "a", parentSpanId: "b" },
      { ...spans[0]!, id: "b", parentSpanId: "a" },
      { ...spans[0]!, id: "c", parentSpanId: "gone" },
    ]);
    expect([...ancestorsOf("a", loop)]).toEqual(["b"]);
    expect([...ancestorsOf("c", loop)]).toEqual([]);
  });

  it("colours services by their sorted names, round seven colours", () => {
    const colors = serviceColors(spans);
    expect(colors.get("gateway")).toBe("bg-accent-cyan");
    expect(colors.get("postgres")).toBe("bg-accent-orange");
    expect(colors.get("service-0")).toBe("bg-accent-violet");
    expect(colors.get("service-5")).toBe("bg-accent-cyan");
  });
});

describe("the time scale", () => {
  const base: Span = {
    id: "a",
    parentSpanId: null,
    service: "s",
    operation: "o",
    startedAtUs: 100,
    durationUs: 50,
    status: "ok",
    attributes: {},
  };

  it("spans the trace's timing, else its spans, and is never shorter than 1 µs", () => {
    expect(timeScale([base, { ...base, id: "b", startedAtUs: 120, durationUs: 80 }])).toEqual({
      start: 100,
      duration: 100,
    });
    expect(timeScale([base], 50, 200)).toEqual({ start: 50, duration: 200 });
    expect(timeScale([])).toEqual({ start: 0, duration: 1 });
    expect(timeScale([{ ...base, durationUs: 0 }])).toEqual({ start: 100, duration: 1 });
  });

  it.each([
    [
      { startedAtUs: 150, durationUs: 25 },
      { left: 50, width: 25 },
    ],
    [
      { startedAtUs: 50, durationUs: 25 },
      { left: 0, width: 25 },
    ],
    [
      { startedAtUs: 180, durationUs: 100 },
      { left: 80, width: 20 },
    ],
    [
      { startedAtUs: 400, durationUs: 100 },
      { left: 100, width: 0 },
    ],
  ])("places %j at %j", (patch, geometry) => {
    expect(barGeometry({ ...base, ...patch }, { start: 100, duration: 100 })).toEqual(geometry);
  });
});
