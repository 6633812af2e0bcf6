import { holdPendingEdit, onTypingPause } from "@/lib/pending-edits";
import {
  afterTypedKeys,
  installTypedKeys,
  KEYS_LOST_MS,
  KEYS_SETTLED_MS,
  noteKeysGivenToWindow,
  takeDispatchedKeysAsTheUsers,
} from "./typed-keys";

const hook = () =>
  (
    globalThis as {
      __yorlTypedKeys?: { landed(count: number, idleMs?: number, buttons?: number, press?: boolean): Promise<boolean> };
    }
  ).__yorlTypedKeys;

// The shell's question before it lets a held press go on, and the close's wait, against keys
// arriving one by one in the field that has the focus.
describe("the keys the shell gave the window, as the page takes them", () => {
  let field: HTMLInputElement;
  let uninstall: () => void;
  let undo: () => void;
  // Far more than the page saw: told when neither the window nor the page has had a key for a
  // while, the difference is keys the page never saw, and from then on the shell's count is
  // `BASE` plus two events a key.
  const BASE = 10_000;

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "queueMicrotask"] });
    vi.advanceTimersByTime(KEYS_SETTLED_MS * 2);
    undo = takeDispatchedKeysAsTheUsers();
    uninstall = installTypedKeys();
    document.body.innerHTML = '<input aria-label="field"><iframe sandbox=""></iframe>';
    field = document.querySelector("input")!;
    field.focus();
    const settled = vi.fn();
    void hook()!.landed(BASE, KEYS_SETTLED_MS).then(settled);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toHaveBeenCalled();
  });
  afterEach(() => {
    uninstall();
    undo();
    vi.useRealTimers();
  });

  const key = (text: string) => {
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: text, bubbles: true }));
    field.value += text;
    document.activeElement!.dispatchEvent(new KeyboardEvent("keyup", { key: text, bubbles: true }));
  };
  const answered = async (count: number) => {
    const done = vi.fn();
    void hook()!
      .landed(count)
      .then(() => done(field.value));
    await vi.advanceTimersByTimeAsync(0);
    return done;
  };

  it("answers once every key counted has landed, however slowly they come, leaving the held text to the click", async () => {
    const writes: string[] = [];
    const letGo = holdPendingEdit(() => {
      writes.push(field.value);
      letGo();
    });
    key("a");
    const done = await answered(BASE + 6);
    await vi.advanceTimersByTimeAsync(KEYS_LOST_MS / 2);
    key("b");
    await vi.advanceTimersByTimeAsync(KEYS_LOST_MS / 2);
    expect(done).not.toHaveBeenCalled();
    key("c");
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalledWith("abc");
    // Written now, what derives from the text would move the controls under the pointer before
    // the press reaches them.
    expect(writes).toEqual([]);
    letGo();
  });

  it.each([
    ["every key counted has landed", () => key("a")],
    // The response's HTML preview runs no script of ours: its keys never reach the page.
    ["the focus is in a frame whose keys the page never sees", () => document.querySelector("iframe")!.focus()],
  ])("answers at once when %s", async (_case, before) => {
    before();
    const done = await answered(BASE + 2);
    expect(done).toHaveBeenCalled();
    // And the keys set aside are not waited for by the next question either.
    if (document.activeElement instanceof HTMLIFrameElement) {
      field.focus();
      key("z");
      expect(await answered(BASE + 4)).toHaveBeenCalled();
    }
  });

  // The test's document has no PointerEvent: a mouse event stands for one.
  const pointer = (type: string, pointerType = "mouse") => {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 });
    Object.defineProperty(event, "pointerType", { value: pointerType });
    field.dispatchEvent(event);
  };

  it("answers a key held behind a press once the press and its release have reached the page", async () => {
    const done = vi.fn();
    void hook()!.landed(BASE, undefined, 2).then(done);
    await vi.advanceTimersByTimeAsync(0);
    pointer("pointerdown");
    // A touch is no button the shell counted.
    pointer("pointerup", "touch");
    await vi.advanceTimersByTimeAsync(0);
    expect(done).not.toHaveBeenCalled();
    pointer("pointerup");
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalled();
  });

  it("stops waiting once no key has come for a while", async () => {
    key("a");
    const done = await answered(BASE + 4);
    await vi.advanceTimersByTimeAsync(KEYS_LOST_MS - 10);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(20);
    expect(done).toHaveBeenCalledWith("a");
  });

  it("lets the close go on once the keys it counted have landed, and at once when none are on their way", async () => {
    const closed = vi.fn();
    await afterTypedKeys();
    key("a");
    noteKeysGivenToWindow(BASE + 4);
    void afterTypedKeys().then(() => closed(field.value));
    await vi.advanceTimersByTimeAsync(10);
    expect(closed).not.toHaveBeenCalled();
    key("b");
    await vi.advanceTimersByTimeAsync(0);
    expect(closed).toHaveBeenCalledWith("ab");
  });

  it("takes nothing more once uninstalled, and lets what waited go", async () => {
    key("a");
    const done = await answered(BASE + 4);
    uninstall();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalled();
    expect(hook()).toBeUndefined();
  });

  // Written between the answer and the press, what derives from the text (a tab's count) would
  // move the controls under the pointer.
  it.each([
    ["its release has reached the page", true],
    ["the bound has run out without it", false],
  ])("writes nothing for a pause in the typing while a held press is on its way, until %s", async (_case, released) => {
    key("a");
    const written = vi.fn();
    const done = vi.fn();
    void hook()!
      .landed(BASE + 2, undefined, 0, true)
      .then(done);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalled();
    onTypingPause(written);
    expect(written).not.toHaveBeenCalled();
    if (released) {
      pointer("pointerdown");
      await vi.advanceTimersByTimeAsync(0);
      expect(written).not.toHaveBeenCalled();
      pointer("pointerup");
      await vi.advanceTimersByTimeAsync(0);
    } else {
      await vi.advanceTimersByTimeAsync(KEYS_LOST_MS - 10);
      expect(written).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(written).toHaveBeenCalledTimes(1);
    // A key held behind the buttons before it defers nothing.
    void hook()!.landed(BASE + 2, undefined, 2);
    onTypingPause(written);
    expect(written).toHaveBeenCalledTimes(2);
  });
});
