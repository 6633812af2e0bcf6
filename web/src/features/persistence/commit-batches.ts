// How one save's changes are cut into commits the host takes. A commit runs on the window's main
// thread and may carry only so many bytes of text (keys included, counted as UTF-8): a save
// that differs by more than that from the stored state goes as several commits, each confirmed
// on its own, and a single file or record larger than one ordinary commit goes alone.
import { utf8Length } from "@/lib/utf8-length";
import type { FileChange, LocalRecord } from "./backend";

const MIB = 1024 * 1024;
/** What an ordinary commit may carry: below the host's limit for a command that holds the window. */
export const COMMIT_BATCH_BYTES = 31 * MIB;
/**
 * What a commit of one change alone may carry: the host takes a project file up to its 64 MiB
 * limit in one commit, with room for the call's own keys and the file's path and revision.
 */
export const COMMIT_SINGLE_BYTES = 64 * MIB + 512 * 1024;

/** Bytes of the command's own keys ("id", "files", "local") and of a change's keys. */
const CALL_KEYS = 16;
const FILE_KEYS = 4 + 7 + 16;
const RECORD_KEYS = 5 + 2 + 5;

/** The text a value carries as the host counts it: every string and every key, in UTF-8. */
export function textBytes(value: unknown): number {
  let bytes = 0;
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const current = pending.pop();
    if (typeof current === "string") bytes += utf8Length(current);
    else if (Array.isArray(current)) for (const item of current) pending.push(item);
    else if (current !== null && typeof current === "object") {
      for (const [key, item] of Object.entries(current)) {
        bytes += utf8Length(key);
        pending.push(item);
      }
    }
  }
  return bytes;
}

export interface CommitBatch {
  files: FileChange[];
  records: LocalRecord[];
}

export interface CommitBatches {
  batches: CommitBatch[];
  /** Records too large for any commit: they are not written, and the save says so. */
  tooLarge: LocalRecord[];
}

/**
 * Cuts a save's changes into commits. Most saves are one commit. When they are not, files go
 * first, in their order, and records after them, so that a draft is dropped only in a commit
 * that comes with or after the file that took its text in.
 */
export function batchCommit(id: string, files: FileChange[], records: LocalRecord[]): CommitBatches {
  const base = CALL_KEYS + utf8Length(id);
  const batches: CommitBatch[] = [];
  const tooLarge: LocalRecord[] = [];
  let current: CommitBatch = { files: [], records: [] };
  let size = base;
  const close = () => {
    if (current.files.length > 0 || current.records.length > 0) batches.push(current);
    current = { files: [], records: [] };
    size = base;
  };
  const add = (bytes: number, put: (batch: CommitBatch) => void) => {
    if (base + bytes > COMMIT_BATCH_BYTES) {
      // Alone in a commit of its own, between the ordinary ones.
      close();
      put(current);
      close();
      return;
    }
    if (size + bytes > COMMIT_BATCH_BYTES) close();
    put(current);
    size += bytes;
  };
  for (const change of files) {
    const bytes =
      FILE_KEYS +
      utf8Length(change.path) +
      utf8Length(change.content ?? "") +
      utf8Length(change.expectedRevision ?? "");
    add(bytes, (batch) => batch.files.push(change));
  }
  for (const record of records) {
    const bytes = RECORD_KEYS + textBytes(record.table) + textBytes(record.id) + textBytes(record.value);
    if (base + bytes > COMMIT_SINGLE_BYTES) {
      tooLarge.push(record);
      continue;
    }
    add(bytes, (batch) => batch.records.push(record));
  }
  close();
  return { batches, tooLarge };
}
