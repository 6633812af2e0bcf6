// Edits a field holds back from the shared model while the user types into it, so that a
// keystroke redraws the field and not the whole window. Whatever acts on the model for the user
// (a send, a save, a switch of section, the window's close) first has every held edit written,
// so that it acts on what the fields show.
const held = new Set<() => void>();

/** Holds an edit until `write` is called through `flushPendingEdits`; the returned function lets go. */
export function holdPendingEdit(write: () => void): () => void {
  held.add(write);
  return () => {
    held.delete(write);
  };
}

/** Writes every held edit into the model now. */
export function flushPendingEdits(): void {
  for (const write of [...held]) write();
}
