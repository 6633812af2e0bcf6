import { FIRST_FRAME_FONTS, prepareFirstFrame } from "./first-frame";

/** A document whose font set answers each load with `load(font)`. */
function documentWithFonts(load: (font: string) => Promise<unknown>) {
  const loaded: string[] = [];
  const root = {
    body: document.body,
    fonts: {
      load: (font: string) => {
        loaded.push(font);
        return load(font);
      },
    },
  } as unknown as Document;
  return { root, loaded };
}

describe("the first frame's preparation", () => {
  afterEach(() => vi.useRealTimers());

  it("resolves once every first-frame font has loaded or failed, without waiting out its bound", async () => {
    const pending = new Map<string, { resolve: () => void; reject: (error: Error) => void }>();
    const { root, loaded } = documentWithFonts(
      (font) => new Promise<void>((resolve, reject) => pending.set(font, { resolve, reject })),
    );
    let ready = false;
    const done = prepareFirstFrame(root, 60_000).then(() => (ready = true));
    expect(loaded).toEqual(FIRST_FRAME_FONTS);

    const [failing, ...rest] = FIRST_FRAME_FONTS as [string, ...string[]];
    pending.get(failing)!.reject(new Error("the face could not be decoded"));
    for (const font of rest.slice(0, -1)) pending.get(font)!.resolve();
    await Promise.resolve();
    expect(ready).toBe(false);
    pending.get(rest.at(-1)!)!.resolve();
    await done;
    expect(ready).toBe(true);
  });

  it("stops waiting for a font that never loads after its bound", async () => {
    vi.useFakeTimers();
    const { root } = documentWithFonts(() => new Promise(() => undefined));
    let ready = false;
    void prepareFirstFrame(root, 150).then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(149);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ready).toBe(true);
  });

  it("resolves at once in a document without a font set", async () => {
    vi.useFakeTimers();
    let ready = false;
    void prepareFirstFrame({ body: document.body } as unknown as Document, 60_000).then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(ready).toBe(true);
  });
});
