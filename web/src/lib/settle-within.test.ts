import { settleWithin } from "./settle-within";

describe("settleWithin", () => {
  afterEach(() => vi.useRealTimers());

  it("resolves when the work settles, a failure included, and clears its timer", async () => {
    vi.useFakeTimers();
    await settleWithin(Promise.reject(new Error("no answer")), 60_000);
    await settleWithin(Promise.resolve("answer"), 60_000);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("resolves after its bound when the work never settles", async () => {
    vi.useFakeTimers();
    let done = false;
    void settleWithin(new Promise(() => undefined), 100).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
