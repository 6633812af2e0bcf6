import {
  afterTypedKeys,
  holdPendingEdit,
  KEYS_QUIET_MS,
  KEYS_SETTLED_MS,
  KEYS_WAIT_MAX_MS,
  noteKeysBeforePress,
  takeDispatchedEventsAsTheUsers,
} from "./pending-edits";

// Keys and presses as the web view delivers them: a press can come while keys typed before it
// are still arriving, one by one, in the field that has the focus.
describe("a press or a close among typed keys", () => {
  let field: HTMLInputElement;
  let other: HTMLInputElement;
  let send: HTMLButtonElement;
  let seen: string[];

  // One clock for the whole file: the module remembers when the last key came.
  let undo: () => void;
  beforeAll(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    undo = takeDispatchedEventsAsTheUsers();
  });
  afterAll(() => {
    undo();
    vi.useRealTimers();
  });
  beforeEach(() => {
    vi.advanceTimersByTime(KEYS_WAIT_MAX_MS * 2);
    document.body.innerHTML = '<input aria-label="field"><input aria-label="other"><button>Send</button>';
    [field, other] = [...document.querySelectorAll("input")] as [HTMLInputElement, HTMLInputElement];
    send = document.querySelector("button")!;
    seen = [];
    for (const type of ["mousedown", "click"]) {
      send.addEventListener(type, () => seen.push(`${type} ${field.value}`));
      other.addEventListener(type, () => seen.push(`${type} ${field.value}`));
    }
    field.focus();
  });

  const key = (text: string) => {
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: text, bubbles: true }));
    (document.activeElement as HTMLInputElement).value += text;
    document.activeElement!.dispatchEvent(new KeyboardEvent("keyup", { key: text, bubbles: true }));
  };
  /** Lets a played press's later events, each played after the work the one before queued, go. */
  const played = async () => {
    for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
  };
  const press = (target: Element) => {
    for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]) {
      target.dispatchEvent(
        new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 }),
      );
    }
  };

  it.each([
    ["Send", () => send],
    ["another field", () => other],
  ])("holds a click on %s until the keys still arriving have landed in the field typed into", async (_name, target) => {
    key("a");
    press(target());
    // The press waits with the focus where the keys go.
    expect(seen).toEqual([]);
    expect(document.activeElement).toBe(field);
    for (const text of "bcd") {
      vi.advanceTimersByTime(KEYS_QUIET_MS / 3);
      key(text);
    }
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(KEYS_QUIET_MS + 10);
    await played();
    expect(seen).toEqual(["mousedown abcd", "click abcd"]);
    expect(document.activeElement).toBe(target());
    expect(other.value).toBe("");
  });

  it("plays a held press with the mouse events the web view leaves out after a prevented pointerdown", async () => {
    key("a");
    for (const type of ["pointerdown", "pointerup", "click"]) {
      other.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }));
    }
    vi.advanceTimersByTime(KEYS_QUIET_MS + 10);
    await played();
    expect(seen).toEqual(["mousedown a", "click a"]);
    expect(document.activeElement).toBe(other);
  });

  it("lets a press act at once when no keys are arriving, and a script's click at any time", () => {
    key("a");
    vi.advanceTimersByTime(KEYS_QUIET_MS);
    const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 });
    send.dispatchEvent(down);
    expect(seen).toEqual(["mousedown a"]);
    expect(down.defaultPrevented).toBe(false);

    undo();
    key("b");
    send.click();
    expect(seen).toEqual(["mousedown a", "click ab"]);
    undo = takeDispatchedEventsAsTheUsers();
  });

  it("acts within its bound when keys never stop", async () => {
    key("a");
    press(send);
    for (let waited = 0; waited < KEYS_WAIT_MAX_MS; waited += 20) {
      vi.advanceTimersByTime(20);
      await played();
      if (seen.length === 0) key("x");
    }
    expect(seen).toHaveLength(2);
    expect(seen[0]!.length).toBeGreaterThan(KEYS_WAIT_MAX_MS / 40);
  });

  it("lets the close go on once the keys have landed, and at once when none arrive", async () => {
    const closed = vi.fn();
    await afterTypedKeys();
    key("a");
    void afterTypedKeys().then(() => closed(field.value));
    vi.advanceTimersByTime(KEYS_QUIET_MS / 2);
    key("b");
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS / 2 + 10);
    expect(closed).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS);
    expect(closed).toHaveBeenCalledWith("ab");
  });

  // Last: once the shell has told a count, the page goes by counts for good.
  describe("with the shell's count of the key events it gave the window", () => {
    // Far more than the page saw: told when neither the window nor the page has had a key for a
    // while, the difference is keys the page never saw, and from then on the shell's count is
    // `BASE` plus two events a key.
    const BASE = 10_000;

    it("holds a press exactly until the keys counted before it have landed, however slowly they come", async () => {
      noteKeysBeforePress(BASE, KEYS_SETTLED_MS);
      press(send);
      await played();
      expect(seen).toEqual(["mousedown ", "click "]);
      seen = [];

      noteKeysBeforePress(BASE + 6);
      key("a");
      press(other);
      vi.advanceTimersByTime(KEYS_QUIET_MS * 4);
      key("b");
      vi.advanceTimersByTime(KEYS_QUIET_MS * 4);
      await played();
      expect(seen).toEqual([]);
      expect(document.activeElement).toBe(field);
      key("c");
      // The last key counted: the press acts before the page takes another.
      await played();
      expect(seen).toEqual(["mousedown abc", "click abc"]);
      expect(document.activeElement).toBe(other);
      // Keys typed after the press go where it put the focus.
      key("d");
      expect([field.value, other.value]).toEqual(["abc", "d"]);
    });

    it("writes the held text before the press it held acts", async () => {
      const let_go = holdPendingEdit(() => {
        seen.push(`write ${field.value}`);
        let_go();
      });
      noteKeysBeforePress(BASE + 12);
      key("e");
      press(send);
      key("f");
      await played();
      expect(seen).toEqual(["write ef", "mousedown ef", "click ef"]);
    });

    it("holds a press whose count comes after it until the count says what is on its way", async () => {
      key("q");
      press(send);
      expect(seen).toEqual([]);
      noteKeysBeforePress(BASE + 14);
      await played();
      expect(seen).toEqual(["mousedown q", "click q"]);
    });

    it("lets a press act at once, even right after a key, when every key counted has landed", () => {
      noteKeysBeforePress(BASE + 16);
      key("z");
      press(send);
      expect(seen).toEqual(["mousedown z", "click z"]);
    });

    it("does not take the count told for a press of another button as the next press's", async () => {
      noteKeysBeforePress(BASE + 16);
      for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"]) {
        send.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 2 }));
      }
      seen = [];
      key("y");
      // One more key was given to the window before the next press, whose count comes after it.
      press(other);
      expect(seen).toEqual([]);
      noteKeysBeforePress(BASE + 20);
      await played();
      expect(seen).toEqual([]);
      key("x");
      await played();
      expect(seen).toEqual(["mousedown yx", "click yx"]);
      expect(document.activeElement).toBe(other);
    });
  });
});
