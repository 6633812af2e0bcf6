import { applyStyleSheets, DEFERRED_STYLE_SHEET } from "./style-sheets";

function deferredLink(loaded: boolean): HTMLLinkElement {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.media = "print";
  link.setAttribute(DEFERRED_STYLE_SHEET, "");
  if (loaded) Object.defineProperty(link, "sheet", { value: {} });
  document.head.append(link);
  return link;
}

describe("deferred style sheets", () => {
  afterEach(() => document.head.replaceChildren());

  it("applies each sheet once it has loaded or failed to load, and resolves when all are applied", async () => {
    const ready = deferredLink(true);
    const arriving = deferredLink(false);
    const failing = deferredLink(false);
    const unrelated = document.createElement("link");
    unrelated.rel = "stylesheet";
    unrelated.media = "print";
    document.head.append(unrelated);

    let applied = false;
    const done = applyStyleSheets().then(() => (applied = true));
    await Promise.resolve();
    expect(ready.media).toBe("all");
    expect(arriving.media).toBe("print");
    expect(applied).toBe(false);

    arriving.dispatchEvent(new Event("load"));
    failing.dispatchEvent(new Event("error"));
    await done;
    expect([arriving.media, failing.media]).toEqual(["all", "all"]);
    expect(document.querySelectorAll(`[${DEFERRED_STYLE_SHEET}]`)).toHaveLength(0);
    expect(unrelated.media).toBe("print");
  });

  it("resolves at once for a document without deferred sheets (the development server's)", async () => {
    await expect(applyStyleSheets()).resolves.toBeUndefined();
  });
});
