// Edits a field holds back from the shared model while the user types into it, so that a
// keystroke redraws the field and not the whole window. Whatever acts on the model for the user
// first has every held edit written, so that it acts on what the fields show: a send, a save, a
// switch of section and the window's close call `flushPendingEdits` themselves, and while any
// edit is held, every click and every shortcut, Enter or Escape anywhere in the window writes
// them before any other handler sees the event, whatever control it reaches (one that keeps the
// keyboard where it is, as the section tabs do, leaves the field no chance to write on leaving).
// A click, not the press: the write redraws what derives from the text (a tab's count, say),
// and a press that moved the controls under the pointer would make the release miss its target.
// (That keys typed before a press land before it is the shell's and platform/typed-keys'.)
const held = new Set<() => void>();

/** Writes every held edit into the model now. */
export function flushPendingEdits(): void {
  for (const write of [...held]) write();
}

/** Keys that act on what the fields hold rather than type into them. */
function actsOnTheModel(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === "Escape" || event.ctrlKey || event.metaKey || event.altKey;
}

function onKey(event: KeyboardEvent) {
  if (actsOnTheModel(event)) flushPendingEdits();
}

let listening = false;

/** The window's listeners run first (capturing at the window) while anything is held, and only then. */
function listen(on: boolean) {
  if (on === listening || typeof window === "undefined") return;
  listening = on;
  if (on) {
    window.addEventListener("click", flushPendingEdits, true);
    window.addEventListener("keydown", onKey, true);
  } else {
    window.removeEventListener("click", flushPendingEdits, true);
    window.removeEventListener("keydown", onKey, true);
  }
}

/** Holds an edit until `write` is called through `flushPendingEdits`; the returned function lets go. */
export function holdPendingEdit(write: () => void): () => void {
  held.add(write);
  listen(true);
  return () => {
    held.delete(write);
    if (held.size === 0) listen(false);
  };
}

/** Deferrals of the writes a pause in the typing makes, and the writes they put off. */
let pausesDeferred = 0;
const putOff = new Set<() => void>();

/**
 * While a press kept back for the keys typed before it is on its way to the page, a pause in the
 * typing writes nothing: written, what derives from the text (a section tab's count) would move
 * the controls under the pointer before the press reaches them, and it would land beside its
 * target. The press's click writes every held edit, as any click does; what a pause put off is
 * written once the last deferral ends. The answer ends this one.
 */
export function deferTypingPauses(): () => void {
  pausesDeferred += 1;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    pausesDeferred -= 1;
    if (pausesDeferred > 0) return;
    const writes = [...putOff];
    putOff.clear();
    for (const write of writes) write();
  };
}

/** A pause in the typing's write: now, or once no press is on its way. */
export function onTypingPause(write: () => void): void {
  if (pausesDeferred === 0) write();
  else putOff.add(write);
}
