// The page's half of keeping keys and presses in the order they were typed. The web view hands
// the page one key at a time, the next once the page has taken the last, but a pointer press and
// the window's close request come on their own, so on a busy machine they came while keys typed
// before them were still queued. The desktop shell sees every event first: it counts the key
// events it gives the web view, keeps a press (with everything after it) from the web view while
// keys are on their way, and asks the page, through `__yorlTypedKeys.landed`, to answer once it
// has taken that many; then the user's own press goes on. Keys typed right after a press wait
// the same way for the presses and releases before them, which the web view queues apart. The close request carries the count,
// and the close waits on `afterTypedKeys`. Every wait is bounded, so keys that never come do not
// keep a click or the close from acting.

import { deferTypingPauses } from "@/lib/pending-edits";

/**
 * How long no key may come before a wait stops for those still counted as on their way. A page
 * far behind on a busy machine still takes a key well within it.
 */
export const KEYS_LOST_MS = 5000;
/** The longest a close waits for the keys on their way. */
export const KEYS_WAIT_MAX_MS = 30_000;
/**
 * How long neither the window nor the page may have had a key before a count the shell tells is
 * taken to be all there is: any difference then is keys the page never saw (typed while it
 * loaded, say), set aside from then on.
 */
export const KEYS_SETTLED_MS = 3000;

interface TypedKeysHook {
  landed(count: number, idleMs?: number, buttons?: number, press?: number | boolean): Promise<boolean>;
}

const hookGlobal = globalThis as unknown as { __yorlTypedKeys?: TypedKeysHook };

interface KeyCount {
  /** Key events (presses and releases) of the user's that reached the page. */
  seen: number;
  /** The shell's latest count of key events it gave the window, or null while it told none. */
  given: number | null;
  /** Key events the shell counted that the page never saw. */
  neverSeen: number;
  lastKeyAt: number;
  /** What waits for the keys on their way to land. */
  waiting: (() => void)[];
  /** Button presses and releases that reached the page, the shell's count, and those never seen. */
  buttonsSeen: number;
  buttonsGiven: number;
  buttonsNeverSeen: number;
  /** What ends once the press the shell kept back has reached the page (its release). */
  afterPress: (() => void)[];
}

let count: KeyCount | null = null;

/** Only the user's own keys come through the web view's queue; a script's are handled at once, in its order. */
let fromTheUser = (event: Event) => event.isTrusted;

/** For tests whose dispatched keys stand for the user's. The answer undoes it. */
export function takeDispatchedKeysAsTheUsers(): () => void {
  const before = fromTheUser;
  fromTheUser = () => true;
  return () => {
    fromTheUser = before;
  };
}

/**
 * Keys typed into a frame of the page that runs none of its scripts (the response's HTML preview)
 * never reach the page: with the focus there, what the shell counted is not waited for.
 */
function focusInAFrameOutOfSight(): boolean {
  return document.activeElement instanceof HTMLIFrameElement;
}

function onTheirWay(keys: KeyCount): boolean {
  if (keys.buttonsSeen < keys.buttonsGiven - keys.buttonsNeverSeen) return true;
  return keys.given !== null && keys.seen < keys.given - keys.neverSeen;
}

function settle(keys: KeyCount, given: number, idleMs: number | undefined) {
  keys.given = given;
  const now = performance.now();
  const settled =
    idleMs !== undefined &&
    idleMs >= KEYS_SETTLED_MS &&
    keys.waiting.length === 0 &&
    now - keys.lastKeyAt >= KEYS_SETTLED_MS;
  if (settled || focusInAFrameOutOfSight()) setAside(keys);
}

/** What is counted and not seen by now is taken never to come. */
function setAside(keys: KeyCount) {
  if (keys.given !== null) keys.neverSeen = Math.max(0, keys.given - keys.seen);
  keys.buttonsNeverSeen = Math.max(0, keys.buttonsGiven - keys.buttonsSeen);
}

function onInput(event: Event) {
  const keys = count;
  if (!keys || !fromTheUser(event)) return;
  if (event.type.startsWith("key")) keys.seen += 1;
  // The shell counts the presses and releases of a mouse button; a touch is not one.
  else if ((event as PointerEvent).pointerType === "mouse") keys.buttonsSeen += 1;
  else return;
  if (event.type === "pointerup" && keys.afterPress.length > 0) {
    // After the task that handles the release, which also clicks.
    const after = keys.afterPress;
    keys.afterPress = [];
    setTimeout(() => after.forEach((end) => end()), 0);
  }
  keys.lastKeyAt = performance.now();
  if (keys.waiting.length === 0 || onTheirWay(keys)) return;
  // The count is reached: what waited goes on once this key is through with its field.
  const waiting = keys.waiting;
  keys.waiting = [];
  queueMicrotask(() => waiting.forEach((done) => done()));
}

/** Calls `done` once the counted keys have landed: at the latest when none came for `KEYS_LOST_MS` or the bound runs out. */
function whenCountedKeysLand(keys: KeyCount, done: () => void) {
  if (!onTheirWay(keys)) return done();
  const since = performance.now();
  let called = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const once = () => {
    if (called) return;
    called = true;
    clearTimeout(timer);
    done();
  };
  keys.waiting.push(once);
  const check = () => {
    if (called) return;
    const now = performance.now();
    const idle = now - Math.max(keys.lastKeyAt, since);
    const left = Math.min(KEYS_LOST_MS - idle, KEYS_WAIT_MAX_MS - (now - since));
    if (left > 0) {
      timer = setTimeout(check, left);
      return;
    }
    // The rest are not coming soon. Whether keys ever will is told by the next count that comes
    // when no key has come for a while: setting them aside now could pass over keys still queued.
    // A press the page never saw (on a frame of its own, say) is not waited for again.
    keys.buttonsNeverSeen = Math.max(keys.buttonsNeverSeen, keys.buttonsGiven - keys.buttonsSeen);
    keys.waiting = keys.waiting.filter((waiting) => waiting !== once);
    once();
  };
  check();
}

/**
 * The shell's question before it lets a held press go on: answers once the page has taken
 * `given` key events (and `buttons` presses and releases). What the fields hold is not written
 * here but by the click, as without a wait: written now, what derives from the text (a tab's
 * count) would move the controls under the pointer before the press reached them.
 */
function landed(given: number, idleMs?: number, buttons?: number, pressing?: number | boolean): Promise<boolean> {
  const press = Boolean(pressing);
  const keys = count;
  if (!keys) return Promise.resolve(true);
  if (buttons !== undefined) keys.buttonsGiven = buttons;
  settle(keys, given, idleMs);
  // Until the press has come, the controls stay where the pointer found them (bounded, for a
  // release that goes elsewhere, to the web view's own menu say).
  const resume = press ? deferTypingPauses() : () => {};
  return new Promise((resolve) =>
    whenCountedKeysLand(keys, () => {
      resolve(true);
      if (!press) return;
      const timer = setTimeout(resume, KEYS_LOST_MS);
      keys.afterPress.push(() => {
        clearTimeout(timer);
        resume();
      });
    }),
  );
}

/** The shell's count of the key events it had given the window, told with the close request. */
export function noteKeysGivenToWindow(given: number): void {
  if (count) settle(count, given, undefined);
}

/**
 * Resolves when the keys the shell counted have landed: at once when none are on their way, else
 * once they have (bounded). The window's close waits on it before it writes and saves what the fields hold.
 */
export function afterTypedKeys(): Promise<void> {
  const keys = count;
  if (!keys) return Promise.resolve();
  return new Promise((resolve) => whenCountedKeysLand(keys, resolve));
}

/** The user's input the shell counts: keys, and the presses and releases of a button. */
const INPUT = ["keydown", "keyup", "pointerdown", "pointerup"];

/** Counts the keys that reach the page and answers the shell's question; the answer undoes it. */
export function installTypedKeys(): () => void {
  if (count || typeof window === "undefined") return () => {};
  const keys: KeyCount = {
    seen: 0,
    given: null,
    neverSeen: 0,
    lastKeyAt: 0,
    waiting: [],
    buttonsSeen: 0,
    buttonsGiven: 0,
    buttonsNeverSeen: 0,
    afterPress: [],
  };
  count = keys;
  for (const type of INPUT) window.addEventListener(type, onInput, true);
  hookGlobal.__yorlTypedKeys = Object.freeze({ landed });
  return () => {
    if (count !== keys) return;
    count = null;
    for (const type of INPUT) window.removeEventListener(type, onInput, true);
    delete hookGlobal.__yorlTypedKeys;
    const waiting = keys.waiting;
    keys.waiting = [];
    waiting.forEach((done) => done());
    const after = keys.afterPress;
    keys.afterPress = [];
    after.forEach((end) => end());
  };
}
