import { describe, expect, it } from "vitest";
import { createEmptyRow } from "@/model/request-rows";
import {
  addDroppedFiles,
  changeRow,
  COMMON_HEADER_NAMES,
  deleteRow,
  isValidHeaderName,
  keySuggestionsFor,
  normalizeRows,
  swapRows,
  type EditorRow,
} from "./key-value-rows";

const empty = (rows: readonly EditorRow[]) => createEmptyRow(rows, "param");
const row = (id: string, key: string, value = "", enabled = true): EditorRow => ({ id, key, value, enabled });

function applied(result: ReturnType<typeof changeRow<EditorRow>>): EditorRow[] {
  if (result.kind !== "rows") throw new Error(`expected rows, got ${result.kind}`);
  return result.rows;
}

describe("key-value row rules", () => {
  it("typing into the trailing empty row enables it and adds a new empty row", () => {
    const rows = normalizeRows([row("param-1", "a", "1")], empty);
    expect(rows.map((r) => r.id)).toEqual(["param-1", "param-2"]);
    const next = applied(changeRow(rows, "param-2", { key: "b" }, empty));
    expect(next).toEqual([row("param-1", "a", "1"), row("param-2", "b"), row("param-3", "", "", false)]);
  });

  it("clearing key and value removes the row and the list still ends with one empty row", () => {
    const rows = [row("param-1", "a", "1"), row("param-2", "b", "2"), row("param-3", "", "", false)];
    const afterKey = applied(changeRow(rows, "param-1", { key: "" }, empty));
    expect(afterKey.map((r) => r.id)).toEqual(["param-1", "param-2", "param-3"]);
    const afterValue = applied(changeRow(afterKey, "param-1", { value: "" }, empty));
    expect(afterValue).toEqual([row("param-2", "b", "2"), row("param-3", "", "", false)]);
  });

  it.each([
    {
      name: "keeps the first enabled empty row",
      rows: [row("param-1", "", "", false), row("param-2", "x"), row("param-3", "", "", true)],
      expected: ["param-2", "param-3"],
    },
    {
      name: "keeps the first empty row when none is enabled",
      rows: [row("param-4", "", "", false), row("param-2", "x"), row("param-3", "", "", false)],
      expected: ["param-2", "param-4"],
    },
    { name: "adds one after the largest id", rows: [row("param-7", "x")], expected: ["param-7", "param-8"] },
    { name: "an empty list gets one empty row", rows: [], expected: ["param-1"] },
  ])("normalising $name", ({ rows, expected }) => {
    expect(normalizeRows(rows, empty).map((r) => r.id)).toEqual(expected);
  });

  it("a row with only an attachment is not empty", () => {
    const file = new File(["x"], "x.txt");
    const rows = normalizeRows([{ ...row("form-1", "", "", true), attachment: file }], empty);
    expect(rows).toHaveLength(2);
  });

  it("a read-only row refuses edits and hands its checkbox to the read-only switch", () => {
    const locked: EditorRow = { ...row("workspace-h1", "X-Team", "core"), readOnly: true };
    const rows = [locked, row("param-1", "", "", false)];
    expect(changeRow(rows, locked.id, { value: "other" }, empty).kind).toBe("refused");
    expect(changeRow(rows, locked.id, { enabled: false, value: "other" }, empty).kind).toBe("refused");
    expect(changeRow(rows, locked.id, { enabled: false }, empty)).toEqual({
      kind: "read-only-enabled",
      row: locked,
      enabled: false,
    });
    expect(deleteRow(rows, locked.id, empty)).toContainEqual(locked);
  });

  it("a read-only key refuses a key change but takes a value", () => {
    const path: EditorRow = { ...row("path-id", "id", ""), keyReadOnly: true, deletable: false };
    expect(changeRow([path], path.id, { key: "other" }, empty).kind).toBe("refused");
    expect(applied(changeRow([path], path.id, { value: "7" }, empty))[0]).toMatchObject({ key: "id", value: "7" });
  });

  it("dragging the first of three filled rows onto the third swaps them", () => {
    const rows = [row("param-1", "a"), row("param-2", "b"), row("param-3", "c"), row("param-4", "", "", false)];
    expect(swapRows(rows, "param-1", "param-3", empty)?.map((r) => r.key)).toEqual(["c", "b", "a", ""]);
    expect(swapRows(rows, "param-1", "param-4", empty)).toBeNull();
    const locked = [{ ...row("param-1", "a"), readOnly: true }, row("param-2", "b")];
    expect(swapRows(locked, "param-2", "param-1", empty)).toBeNull();
  });

  it("dropping two files adds two enabled file fields named after the files", () => {
    const rows = [row("form-data-1", "note", "hi"), row("form-data-2", "", "", false)];
    const files = [new File(["a"], "a.png", { type: "image/png" }), new File(["b"], "b.bin")];
    const next = addDroppedFiles(rows, files, (current) => createEmptyRow(current, "form-data"));
    expect(
      next.map(({ id, key, enabled, fieldType, contentType }) => ({ id, key, enabled, fieldType, contentType })),
    ).toEqual([
      { id: "form-data-1", key: "note", enabled: true, fieldType: undefined, contentType: undefined },
      { id: "form-data-2", key: "a.png", enabled: true, fieldType: "file", contentType: "image/png" },
      { id: "form-data-3", key: "b.bin", enabled: true, fieldType: "file", contentType: "application/octet-stream" },
      { id: "form-data-4", key: "", enabled: false, fieldType: undefined, contentType: undefined },
    ]);
  });
});

describe("header names", () => {
  it.each([
    ["", true],
    ["Content-Type", true],
    ["X-Weird!#$%&'*+.^_`|~", true],
    ["{{name}}", true],
    ["X-{{suffix}}", true],
    ["Content Type", false],
    ["Bad:Name", false],
    ["Ünïcode", false],
    ["{{open", false],
  ])("%j is valid: %s", (name, valid) => {
    expect(isValidHeaderName(name)).toBe(valid);
  });

  it("suggests at most eight names containing the typed text, none for templates or invalid names", () => {
    expect(keySuggestionsFor("acc", COMMON_HEADER_NAMES, true)).toEqual([
      "Accept",
      "Accept-Charset",
      "Accept-Encoding",
      "Accept-Language",
      "Access-Control-Request-Headers",
      "Access-Control-Request-Method",
    ]);
    expect(keySuggestionsFor("e", COMMON_HEADER_NAMES, true)).toHaveLength(8);
    expect(keySuggestionsFor("{{", COMMON_HEADER_NAMES, true)).toEqual([]);
    expect(keySuggestionsFor("  ", COMMON_HEADER_NAMES, true)).toEqual([]);
    expect(keySuggestionsFor("acc", COMMON_HEADER_NAMES, false)).toEqual([]);
  });
});
