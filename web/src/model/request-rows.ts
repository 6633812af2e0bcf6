// Row identifiers inside request records: a kind prefix, a dash and a number ("param-1").

/** The largest number among the ids of the rows that carry the prefix; 0 when none. */
export function largestRowNumber(rows: ReadonlyArray<{ id: string }>, prefix: string): number {
  let largest = 0;
  const start = `${prefix}-`;
  for (const row of rows) {
    if (!row.id.startsWith(start)) continue;
    const number = Number(row.id.slice(start.length));
    if (Number.isInteger(number) && number > largest) largest = number;
  }
  return largest;
}

export function nextRowId(rows: ReadonlyArray<{ id: string }>, prefix: string): string {
  return `${prefix}-${largestRowNumber(rows, prefix) + 1}`;
}

export interface KeyValueRow {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
}

/** The empty, disabled row a key-value list ends with. */
export function createEmptyRow(rows: ReadonlyArray<{ id: string }>, prefix: string): KeyValueRow {
  return { id: nextRowId(rows, prefix), key: "", value: "", enabled: false };
}
