// Edits a field holds back from the shared model while the user types into it, so that a
// keystroke redraws the field and not the whole window. Whatever acts on the model for the user
// first has every held edit written, so that it acts on what the fields show: a send, a save, a
// switch of section and the window's close call `flushPendingEdits` themselves, and while any
// edit is held, every click and every shortcut, Enter or Escape anywhere in the window writes
// them before any other handler sees the event, whatever control it reaches (one that keeps the
// keyboard where it is, as the section tabs do, leaves the field no chance to write on leaving).
// A click, not the press: the write redraws what derives from the text (a tab's count, say),
// and a press that moved the controls under the pointer would make the release miss its target.
//
// Keys typed before a press must land before it, too. The web view hands the page one key at a
// time, the next once the page has taken the last, but a pointer press and the window's close
// request come on their own: on a busy machine a click on Send, another field or a tab reached
// the page while the keys typed before it were still queued, so the field was sent and saved
// cut short and the rest of the keys went into whatever the click focused. The page cannot see
// that queue, but the desktop shell counts the key events it gives the window and tells the
// page the count just before each press and with the close request (`noteKeysGivenToWindow`):
// while the page has seen fewer, the press (with the release and the click after it) is held,
// the focus staying in the field typed into, until the rest have landed, and is then played
// again on what it was pressed on; the close waits the same way (`afterTypedKeys`). A press
// with no keys on their way acts at once. Without a count (the browser preview), keys still
// arriving in a field stand for keys on their way: the press waits for a quiet moment. Either
// wait is bounded, so keys that never come do not keep a click from acting.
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

/**
 * Without the shell's count (the browser preview): how long no key may arrive before the keys
 * typed are taken to have all landed. Keys still queued come one after the other as fast as the
 * page takes them; a guess, which the count makes exact.
 */
export const KEYS_QUIET_MS = 150;
/**
 * With the shell's count: how long no key may arrive before a press stops waiting for those still
 * counted as on their way. A page far behind on a busy machine still takes a key well within it.
 */
export const KEYS_LOST_MS = 5000;
/** The longest a press or a close waits for the keys on their way. */
export const KEYS_WAIT_MAX_MS = 30_000;

/** When the last key reached a field, or null before any did. */
let lastKeyAt: number | null = null;
/** When the last key of any kind reached the page. */
let lastKeyAnywhereAt = 0;

/**
 * Only the user's own keys and presses come through the web view's queues, so only they can
 * overtake one another; an event a script dispatches is handled at once, in its order.
 */
let fromTheUser = (event: Event) => event.isTrusted;

/** For tests whose dispatched events stand for the user's: they are held as real ones are. The answer undoes it. */
export function takeDispatchedEventsAsTheUsers(): () => void {
  const before = fromTheUser;
  fromTheUser = () => true;
  return () => {
    fromTheUser = before;
  };
}

function typesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/** Key events (presses and releases) of the user's that reached the page. */
let keysSeen = 0;
/** The shell's latest count of key events it gave the window, or null while it has told none. */
let keysGiven: number | null = null;
/** Key events the shell counted that the page never saw (typed while it loaded, say). */
let keysNeverSeen = 0;
/** What waits for the keys on their way to land. */
let waitingForKeys: (() => void)[] = [];

/**
 * How long neither the window nor the page may have had a key before a count the shell tells is
 * taken to be all there is: any difference then is keys the page never saw (typed while it
 * loaded, say), set aside from then on.
 */
export const KEYS_SETTLED_MS = 3000;

/**
 * The desktop shell's count of the key events it had given the window by now, and how long ago
 * it had the last (unknown with the close request).
 */
export function noteKeysGivenToWindow(count: number, idleMs?: number): void {
  keysGiven = count;
  settleCount(count, idleMs);
}

/**
 * The same count, told for a pointer press: it goes out ahead of the press but may reach the
 * page after it, so a press waits for its count before it knows whether keys are on their way.
 */
export function noteKeysBeforePress(count: number, idleMs?: number): void {
  noteKeysGivenToWindow(count, idleMs);
  if (awaitingCount) {
    awaitingCount();
    return;
  }
  countForNextPress = true;
}

/**
 * How long a press waits for the count told for it before it goes by arriving keys alone. The
 * count comes as soon as the press does, unless the page is far behind: then both are late.
 */
export const PRESS_COUNT_WAIT_MS = 3000;
/** A count told for a press that the page has not had yet. */
let countForNextPress = false;
/** Called when the count a held press waits for comes. */
let awaitingCount: (() => void) | null = null;

function settleCount(count: number, idleMs: number | undefined) {
  const settled =
    idleMs !== undefined &&
    idleMs >= KEYS_SETTLED_MS &&
    waitingForKeys.length === 0 &&
    performance.now() - lastKeyAnywhereAt >= KEYS_SETTLED_MS;
  if (settled) keysNeverSeen = count - keysSeen;
}

function keysOnTheirWay(): boolean {
  if (keysGiven !== null) return keysSeen < keysGiven - keysNeverSeen;
  return lastKeyAt !== null && performance.now() - lastKeyAt < KEYS_QUIET_MS;
}

function onKeyArrived(event: KeyboardEvent) {
  if (!fromTheUser(event)) return;
  keysSeen += 1;
  lastKeyAnywhereAt = performance.now();
  if (typesText(event.target)) lastKeyAt = performance.now();
  if (keysGiven === null || waitingForKeys.length === 0 || keysOnTheirWay()) return;
  // The count is reached: every key typed before the press has landed, and the press acts now,
  // once this key is through with its field and before the page takes another. A key after it
  // was typed after the press, and goes where the press puts the focus: waiting for a quiet
  // moment instead held those keys back in the field typed into before.
  const waiting = waitingForKeys;
  waitingForKeys = [];
  queueMicrotask(() => waiting.forEach((done) => done()));
}

/**
 * Calls `done` once the keys the shell counted have reached the page: at the latest when none has
 * come for `KEYS_LOST_MS` or the bound runs out.
 */
function whenCountedKeysLand(done: () => void) {
  const since = performance.now();
  let called = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const once = () => {
    if (called) return;
    called = true;
    clearTimeout(timer);
    done();
  };
  waitingForKeys.push(once);
  const check = () => {
    if (called) return;
    const now = performance.now();
    const idle = now - Math.max(lastKeyAnywhereAt, since);
    const left = Math.min(KEYS_LOST_MS - idle, KEYS_WAIT_MAX_MS - (now - since));
    if (left > 0) {
      timer = setTimeout(check, left);
      return;
    }
    // The rest are not coming soon. Whether they ever will is told by the next count that comes
    // when no key has come for a while: setting them aside now could pass over keys still queued.
    waitingForKeys = waitingForKeys.filter((waiting) => waiting !== once);
    once();
  };
  check();
}

/** Calls `done` once the keys on their way have landed: counted, or else when they stop for the quiet time. */
function whenKeysLand(done: () => void) {
  if (keysGiven !== null) whenCountedKeysLand(done);
  else whenKeysStop(performance.now(), done);
}

/** Calls `done` once keys have stopped arriving for the quiet time, or when the bound from `since` runs out. */
function whenKeysStop(since: number, done: () => void) {
  const check = () => {
    const now = performance.now();
    if (now - since >= KEYS_WAIT_MAX_MS) return done();
    const left = lastKeyAt === null ? 0 : KEYS_QUIET_MS - (now - lastKeyAt);
    if (left > 0) return void setTimeout(check, Math.min(left, KEYS_WAIT_MAX_MS - (now - since)));
    // A key the page was about to take may be queued behind this timer: one more turn of the
    // event loop lets it in before the quiet is trusted.
    const quietSince = lastKeyAt;
    setTimeout(() => (lastKeyAt === quietSince ? done() : check()), 0);
  };
  check();
}

/**
 * Resolves when the keys typed before now have landed: at once when none are on their way, else
 * once they have (bounded). The window's close waits on it before it writes and saves what the fields hold.
 */
export function afterTypedKeys(): Promise<void> {
  if (!keysOnTheirWay()) return Promise.resolve();
  return new Promise((resolve) => whenKeysLand(resolve));
}

/** The pointer events a press is made of, held and played again in their order. */
const PRESS_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick", "auxclick"];

/** The events this module plays again, which pass through it untouched. */
const replayed = new WeakSet<Event>();
/** The events of the press being held, or null when none is. */
let heldPress: MouseEvent[] | null = null;
/** The field the keys go into while a press is held. */
let keptFocus: HTMLElement | null = null;

/**
 * The press's own move of the focus, should the web view make it although the press was
 * prevented, is undone at once, in the same task, before any further key can come.
 */
function onFocusMoved(event: FocusEvent) {
  if (keptFocus === null || event.target === keptFocus || !keptFocus.isConnected) return;
  if (keptFocus.contains(event.target as Node | null)) return;
  keptFocus.focus({ preventScroll: true });
}

function copyOf(event: MouseEvent, type = event.type): MouseEvent {
  const init: PointerEventInit = {
    bubbles: event.bubbles,
    cancelable: event.cancelable,
    composed: event.composed,
    view: event.view,
    // A mouse event made from a pointer event counts the press, as the web view's own would.
    detail: type.startsWith("pointer") ? event.detail : Math.max(1, event.detail),
    screenX: event.screenX,
    screenY: event.screenY,
    clientX: event.clientX,
    clientY: event.clientY,
    button: event.button,
    buttons: event.buttons,
    ctrlKey: event.ctrlKey,
    shiftKey: event.shiftKey,
    altKey: event.altKey,
    metaKey: event.metaKey,
  };
  if (typeof PointerEvent !== "undefined" && event instanceof PointerEvent) {
    if (type.startsWith("pointer")) {
      return new PointerEvent(type, {
        ...init,
        pointerId: event.pointerId,
        pointerType: event.pointerType,
        isPrimary: event.isPrimary,
      });
    }
  }
  return new MouseEvent(type, init);
}

const FOCUSABLE =
  "input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), a[href], [tabindex], [contenteditable='true'], [contenteditable='']";

/** What the press's own default would have done with the focus, which holding it prevented. */
function moveFocusAsPressed(target: EventTarget | null) {
  const focusable = target instanceof Element ? target.closest<HTMLElement>(FOCUSABLE) : null;
  if (focusable) focusable.focus({ preventScroll: true });
  else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

/**
 * The web view sends no mousedown or mouseup after a pointerdown that was prevented, as holding
 * it does; played again, the press has them, for the controls that act on them.
 */
function withMouseEvents(events: MouseEvent[]): { event: MouseEvent; type: string }[] {
  const played = events.map((event) => ({ event, type: event.type }));
  for (const [pointer, mouse] of [
    ["pointerdown", "mousedown"],
    ["pointerup", "mouseup"],
  ] as const) {
    const at = played.findIndex(({ type }) => type === pointer);
    if (at >= 0 && !played.some(({ type }) => type === mouse))
      played.splice(at + 1, 0, { event: played[at]!.event, type: mouse });
  }
  return played;
}

/**
 * Plays the held press again, on the elements it was made on. The text held for the keys that
 * just landed is written and drawn first: the press's move of the focus would write it on
 * leaving the field, but drawn only after the click had read the request (a header value sent
 * empty). Between two of its events the page's own work queued by the one before (drawing what
 * a press changed) is done, as when the web view delivers them; no key can come in between.
 */
function playHeldPress() {
  const events = withMouseEvents(heldPress ?? []);
  heldPress = null;
  keptFocus = null;
  window.removeEventListener("focusin", onFocusMoved, true);
  flushPendingEdits();
  void play(events);
}

async function play(events: { event: MouseEvent; type: string }[]) {
  let focusMoved = false;
  for (const { event, type } of events) {
    const target = event.target instanceof Node && event.target.isConnected ? event.target : null;
    if (!target) continue;
    const copy = copyOf(event, type);
    replayed.add(copy);
    const acted = target.dispatchEvent(copy);
    if (type === "mousedown" && !focusMoved) {
      focusMoved = true;
      if (acted) moveFocusAsPressed(target);
    }
    await Promise.resolve();
  }
}

function holdPress() {
  heldPress = [];
  keptFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  window.addEventListener("focusin", onFocusMoved, true);
}

/** A press whose count has not come yet waits for it, then for the keys it says are on their way. */
function awaitCountForPress() {
  let timer: ReturnType<typeof setTimeout> | undefined = undefined;
  const decide = () => {
    clearTimeout(timer);
    awaitingCount = null;
    if (keysOnTheirWay()) whenKeysLand(playHeldPress);
    else playHeldPress();
  };
  awaitingCount = decide;
  timer = setTimeout(() => {
    awaitingCount = null;
    // No count came: keys still arriving in a field stand for keys on their way.
    if (lastKeyAt !== null && performance.now() - lastKeyAt < KEYS_QUIET_MS) {
      whenKeysStop(performance.now(), playHeldPress);
    } else playHeldPress();
  }, PRESS_COUNT_WAIT_MS);
}

function onPress(event: Event) {
  if (replayed.has(event) || !fromTheUser(event) || !(event instanceof MouseEvent)) return;
  // The shell tells a count for a press of any button: each press takes the one told for it, so
  // that a later press does not take a count that was told before the keys typed since.
  const counted = event.type === "pointerdown" && countForNextPress;
  if (counted) countForNextPress = false;
  if (heldPress === null) {
    const starts = event.type === "pointerdown" || (event.type === "mousedown" && keysGiven === null);
    if (!starts || event.button !== 0) return;
    if (keysGiven !== null && event.type === "pointerdown") {
      if (counted) {
        if (!keysOnTheirWay()) return;
        holdPress();
        whenKeysLand(playHeldPress);
      } else {
        holdPress();
        awaitCountForPress();
      }
    } else {
      if (!keysOnTheirWay()) return;
      holdPress();
      whenKeysLand(playHeldPress);
    }
  }
  const held: MouseEvent[] | null = heldPress;
  if (held === null) return;
  // Kept from every other handler and from its default, which would move the focus.
  event.preventDefault();
  event.stopImmediatePropagation();
  held.push(event);
}

if (typeof window !== "undefined") {
  window.addEventListener("keydown", onKeyArrived, true);
  window.addEventListener("keyup", onKeyArrived, true);
  for (const type of PRESS_EVENTS) window.addEventListener(type, onPress, true);
}
