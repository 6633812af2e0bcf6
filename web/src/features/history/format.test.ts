import { afterEach, describe, expect, it } from "vitest";
import {
  dynamicExecutionTitle,
  groupHistoryByDay,
  historyClockTime,
  historyDateTime,
  historyIsoTime,
  historyStatusClass,
  historyStatusLabel,
} from "./format";
import type { HistorySummary } from "@/model/history";

const ORIGINAL_TZ = process.env.TZ;
afterEach(() => {
  process.env.TZ = ORIGINAL_TZ;
});

const DAY_LABEL: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };
const at = (id: string, startedAt: number) => ({ id, startedAt });
const labels = (groups: ReturnType<typeof groupHistoryByDay<{ id: string; startedAt: number }>>) =>
  groups.map((group) => [group.label, group.items.map((item) => item.id)]);

describe("groupHistoryByDay", () => {
  // Local wall-clock times, built after the zone is set: [year, month (0-based), day, hour, minute].
  type Local = [number, number, number, number, number];
  const local = ([y, m, d, h, min]: Local) => new Date(y, m, d, h, min).getTime();

  it.each<{
    zone: string;
    what: string;
    now: Local;
    items: Array<[string, Local]>;
    expected: Array<[string | Local, string[]]>;
  }>([
    {
      zone: "UTC",
      what: "a minute either side of midnight",
      now: [2026, 11, 15, 0, 5],
      items: [
        ["today", [2026, 11, 15, 0, 1]],
        ["yesterday", [2026, 11, 14, 23, 59]],
        ["older", [2026, 11, 13, 12, 0]],
      ],
      expected: [
        ["Today", ["today"]],
        ["Yesterday", ["yesterday"]],
        [[2026, 11, 13, 12, 0], ["older"]],
      ],
    },
    {
      zone: "Pacific/Kiritimati",
      what: "a minute either side of midnight fourteen hours ahead of UTC",
      now: [2026, 11, 15, 0, 5],
      items: [
        ["today", [2026, 11, 15, 0, 1]],
        ["yesterday", [2026, 11, 14, 23, 59]],
      ],
      expected: [
        ["Today", ["today"]],
        ["Yesterday", ["yesterday"]],
      ],
    },
    {
      zone: "Europe/Berlin",
      what: "the morning after a 23-hour day",
      now: [2026, 2, 30, 0, 30],
      items: [
        ["yesterday", [2026, 2, 29, 0, 10]],
        ["before", [2026, 2, 28, 23, 50]],
      ],
      expected: [
        ["Yesterday", ["yesterday"]],
        [[2026, 2, 28, 23, 50], ["before"]],
      ],
    },
    {
      zone: "Europe/Berlin",
      what: "the evening of a 25-hour day",
      now: [2026, 9, 25, 23, 30],
      items: [
        ["today", [2026, 9, 25, 0, 10]],
        ["yesterday", [2026, 9, 24, 22, 0]],
      ],
      expected: [
        ["Today", ["today"]],
        ["Yesterday", ["yesterday"]],
      ],
    },
  ])("$zone: $what", ({ zone, now, items, expected }) => {
    process.env.TZ = zone;
    const groups = groupHistoryByDay(
      items.map(([id, time]) => at(id, local(time))),
      local(now),
    );
    const wanted = expected.map(([label, ids]) => [
      typeof label === "string" ? label : new Date(local(label)).toLocaleDateString(undefined, DAY_LABEL),
      ids,
    ]);
    expect(labels(groups)).toEqual(wanted);
  });

  it("puts the same instants on different days in different zones", () => {
    const now = Date.UTC(2026, 11, 15, 8, 30);
    const items = [at("a", Date.UTC(2026, 11, 15, 7, 30)), at("b", Date.UTC(2026, 11, 15, 8, 0))];
    process.env.TZ = "UTC";
    expect(labels(groupHistoryByDay(items, now))).toEqual([["Today", ["a", "b"]]]);
    process.env.TZ = "America/Los_Angeles";
    expect(labels(groupHistoryByDay(items, now))).toEqual([
      ["Yesterday", ["a"]],
      ["Today", ["b"]],
    ]);
  });

  it("keeps groups in the order of their first items and items in the order given", () => {
    process.env.TZ = "UTC";
    const now = Date.UTC(2026, 11, 15, 12);
    const items = [
      at("t1", now - 1000),
      at("y1", now - 86_400_000),
      at("t2", now - 2000),
      at("y2", now - 86_400_000 - 5),
    ];
    expect(labels(groupHistoryByDay(items, now))).toEqual([
      ["Today", ["t1", "t2"]],
      ["Yesterday", ["y1", "y2"]],
    ]);
    expect(groupHistoryByDay([], now)).toEqual([]);
  });
});

describe("status words and colours", () => {
  const item = (outcome: string, status?: number | null) =>
    ({ outcome, status }) as Pick<HistorySummary, "outcome" | "status">;
  it.each([
    [item("cancelled", 200), "Cancelled", "text-content-tertiary"],
    [item("error", null), "Error", "text-status-server-error"],
    [item("error", 200), "Error", "text-status-server-error"],
    [item("response", 503), "503", "text-status-server-error"],
    [item("response", 500), "500", "text-status-server-error"],
    [item("response", 404), "404", "text-status-client-error"],
    [item("response", 400), "400", "text-status-client-error"],
    [item("response", 304), "304", "text-status-redirect"],
    [item("response", 299), "299", "text-status-success"],
    [item("response", null), "—", "text-status-success"],
    [item("response"), "—", "text-status-success"],
  ])("%o reads %s in %s", (given, label, className) => {
    expect(historyStatusLabel(given)).toBe(label);
    expect(historyStatusClass(given)).toBe(className);
  });
});

describe("dynamicExecutionTitle", () => {
  it.each([
    [{ variableName: "token" }, "Dynamic vars execution · {{token}}"],
    [
      { variableName: "token", extraction: { status: "success", language: "jq", expression: ".t" } },
      "Dynamic vars execution · {{token}}",
    ],
    [
      {
        variableName: "token",
        extraction: { status: "error", language: "jq", expression: ".t", error: "jq: error: null" },
      },
      "Dynamic vars execution · {{token}} · Extraction failed: jq: error: null",
    ],
    [
      { variableName: "id", extraction: { status: "error", language: "jsonpath", expression: "$.id", error: "" } },
      "Dynamic vars execution · {{id}} · Extraction failed: No matching value",
    ],
  ])("%o", (dynamicExecution, title) => {
    expect(dynamicExecutionTitle(dynamicExecution)).toBe(title);
  });
});

describe("start times no date can hold", () => {
  it.each([
    { at: 8.64e15, iso: "+275760-09-13T00:00:00.000Z" },
    { at: -8.64e15, iso: "-271821-04-20T00:00:00.000Z" },
    { at: 8.64e15 + 1, iso: undefined },
    { at: -8.64e15 - 1, iso: undefined },
    { at: 1e17, iso: undefined },
    { at: Number.MAX_SAFE_INTEGER * 1024, iso: undefined },
  ])("$at reads as a date only within the dates' range", ({ at, iso }) => {
    process.env.TZ = "UTC";
    expect(historyIsoTime(at)).toBe(iso);
    if (iso === undefined) {
      expect([historyDateTime(at), historyClockTime(at)]).toEqual(["Unknown date", "--:--:--"]);
      expect(groupHistoryByDay([{ id: "x", startedAt: at }]).map((group) => group.label)).toEqual(["Unknown date"]);
    } else {
      expect(historyDateTime(at)).toBe(new Date(at).toLocaleString());
      expect(historyClockTime(at)).toBe("00:00:00");
      expect(groupHistoryByDay([{ id: "x", startedAt: at }])[0]!.label).not.toMatch(/Invalid|Unknown/);
    }
  });
});
