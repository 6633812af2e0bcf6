// The built style sheet in a real engine: tokens resolve to the lengths the interface relies
// on, utilities refer to tokens rather than copies, the fonts come from the sheet itself, and
// the component classes behave (collapsing, reduced motion, the inert `dark` class).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, serveDist } from "../lib/preview.mjs";

describe("style sheet in Chromium", () => {
  let server;
  let browser;
  let page;
  const requests = [];

  before(async () => {
    server = await serveDist();
    browser = await launchChromium();
    page = await browser.newPage();
    page.on("request", (request) => requests.push(request.url()));
    await page.goto(`${server.url}/`);
    await page.getByRole("heading", { name: "Yorl" }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it("resolves the layout tokens to their lengths at a 16px root", async () => {
    const sizes = await page.evaluate(() => {
      const probe = document.createElement("div");
      document.body.append(probe);
      const measure = (token) => {
        probe.style.width = `var(${token})`;
        return probe.getBoundingClientRect().width;
      };
      const root = getComputedStyle(document.documentElement);
      const px = (token) => parseFloat(root.getPropertyValue(token)) * parseFloat(root.fontSize);
      const result = {
        requestOptions: measure("--request-options-height"),
        requestCollapsed: measure("--request-collapsed-height"),
        trafficLights: measure("--workspace-traffic-lights-width"),
        titlebar: measure("--workspace-titlebar-height"),
        dragThreshold: px("--document-tab-drag-threshold"),
        traceRow: px("--trace-row-height"),
        durationLayout: root.getPropertyValue("--duration-layout").trim(),
        easing: root.getPropertyValue("--easing-standard").trim(),
        colorScheme: root.colorScheme,
      };
      probe.remove();
      return result;
    });
    assert.deepEqual(sizes, {
      requestOptions: 45,
      requestCollapsed: 95,
      trafficLights: 72,
      titlebar: 40,
      dragThreshold: 4,
      traceRow: 44,
      durationLayout: ".35s",
      easing: "cubic-bezier(.2, 0, 0, 1)",
      colorScheme: "dark",
    });
  });

  it("draws its first frame in the theme's base colour and applies its deferred sheet before rendering", async () => {
    const html = await (await fetch(`${server.url}/index.html`)).text();
    assert.match(html, /<link rel="stylesheet"[^>]* media="print" data-yorl-deferred-style-sheet>/);
    const state = await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.style.color = "var(--yorl-base)";
      document.body.append(probe);
      const base = getComputedStyle(probe).color;
      probe.remove();
      const link = document.querySelector('link[rel="stylesheet"]');
      const first = document.createElement("div");
      first.style.color = document.querySelector("style").textContent.match(/background:\s*(#[0-9a-f]{6})/)[1];
      document.body.append(first);
      const inline = getComputedStyle(first).color;
      first.remove();
      return { base, inline, media: link.media, deferred: link.hasAttribute("data-yorl-deferred-style-sheet") };
    });
    // The colour written into index.html for the first frame is the token's.
    assert.equal(state.inline, state.base);
    assert.deepEqual([state.media, state.deferred], ["all", false]);
  });

  it("builds token utilities that refer to the tokens", async () => {
    const found = await page.evaluate(() => {
      const declared = {};
      const wanted = {
        ".gap-ui-2": "gap",
        ".h-control-lg": "height",
        ".rounded-ui-md": "border-radius",
        ".bg-yorl-elevated": "background-color",
        ".opacity-ui-disabled": "opacity",
        ".duration-ui-fast": "transition-duration",
        ".border": "border-width",
      };
      const visit = (rules) => {
        for (const rule of rules) {
          if (rule.cssRules) visit(rule.cssRules);
          if (rule.selectorText && rule.selectorText.replace(/\\/g, "") in wanted) {
            const selector = rule.selectorText.replace(/\\/g, "");
            declared[selector] = rule.style.getPropertyValue(wanted[selector]);
          }
        }
      };
      for (const sheet of document.styleSheets) visit(sheet.cssRules);

      const box = document.createElement("div");
      box.className = "flex gap-ui-2 h-control-lg rounded-ui-md border text-ui-md font-ui";
      box.innerHTML = "<span>a</span><span>b</span>";
      document.body.append(box);
      const style = getComputedStyle(box);
      const computed = {
        gap: style.columnGap,
        height: style.height,
        radius: style.borderTopLeftRadius,
        border: style.borderTopWidth,
        fontSize: style.fontSize,
        lineHeight: style.lineHeight,
        family: style.fontFamily,
      };
      box.remove();
      return { declared, computed };
    });
    assert.deepEqual(found.declared, {
      ".gap-ui-2": "var(--space-2)",
      ".h-control-lg": "var(--control-height-lg)",
      ".rounded-ui-md": "var(--radius-md)",
      ".bg-yorl-elevated": "var(--yorl-elevated)",
      ".opacity-ui-disabled": "var(--opacity-disabled)",
      ".duration-ui-fast": "var(--duration-fast)",
      ".border": "var(--border-width-hairline)",
    });
    assert.deepEqual(found.computed, {
      gap: "8px",
      height: "40px",
      radius: "6px",
      border: "1px",
      fontSize: "13px",
      lineHeight: "18px",
      family: '"Space Grotesk", ui-sans-serif, system-ui, sans-serif',
    });
  });

  it("carries both font families inside the sheet", async () => {
    const fonts = await page.evaluate(async () => {
      const sources = [];
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (rule instanceof CSSFontFaceRule) {
            sources.push({
              family: rule.style.getPropertyValue("font-family").replace(/"/g, ""),
              weight: rule.style.getPropertyValue("font-weight"),
              inline: rule.style.getPropertyValue("src").startsWith('url("data:font/woff2;base64,'),
              display: rule.style.getPropertyValue("font-display"),
            });
          }
        }
      }
      const ui = await document.fonts.load('600 16px "Space Grotesk"');
      const code = await document.fonts.load('500 16px "Google Sans Code"');
      return { sources, loaded: [ui.length, code.length] };
    });
    const expected = [
      ...["400", "500", "600", "700"].map((weight) => ["Space Grotesk", weight]),
      ...["400", "500", "600"].map((weight) => ["Google Sans Code", weight]),
    ];
    assert.deepEqual(
      fonts.sources.map((s) => [s.family, s.weight]),
      expected,
    );
    assert.ok(fonts.sources.every((s) => s.inline && s.display === "swap"));
    assert.deepEqual(fonts.loaded, [1, 1]);
    const fetched = requests.filter((url) => !url.startsWith("data:")).map((url) => new URL(url).pathname);
    assert.ok(
      // The page, its style sheet and script chunks: no font file of its own.
      fetched.every(
        (path) => path === "/" || /^\/assets\/index-[\w-]+\.css$/.test(path) || /^\/assets\/[\w-]+\.js$/.test(path),
      ),
      fetched.join(", "),
    );
  });

  it("collapses a region to nothing without --sidebar-width and clips its content", async () => {
    const widths = await page.evaluate(async () => {
      const region = document.createElement("div");
      region.className = "ui-collapsible";
      region.dataset.orientation = "horizontal";
      region.dataset.open = "true";
      // Measured at rest: the region otherwise animates its width between the states.
      region.style.transition = "none";
      region.innerHTML = '<div class="ui-collapsible-content"><p style="width: 500px">x</p></div>';
      document.body.append(region);
      const open = region.getBoundingClientRect().width;
      region.style.setProperty("--sidebar-width", "20rem");
      const custom = region.getBoundingClientRect().width;
      region.dataset.open = "false";
      const closed = getComputedStyle(region);
      const result = {
        open,
        custom,
        closed: region.getBoundingClientRect().width,
        opacity: closed.opacity,
        overflow: getComputedStyle(region.firstElementChild).overflow,
        mounted: region.querySelector("p") !== null,
      };
      region.remove();
      return result;
    });
    assert.deepEqual(widths, {
      open: 240,
      custom: 320,
      closed: 0,
      opacity: "0",
      overflow: "hidden",
      mounted: true,
    });
  });

  it("keeps the palette under a dark class and stills motion when asked to", async () => {
    const colours = await page.evaluate(() => {
      const body = () => getComputedStyle(document.body).backgroundColor;
      const before = body();
      document.documentElement.classList.add("dark");
      const withDark = body();
      document.documentElement.classList.remove("dark");
      const tab = document.createElement("div");
      tab.className = "ui-sortable-tab";
      document.body.append(tab);
      const transform = getComputedStyle(tab).transform;
      tab.remove();
      return { before, withDark, transform };
    });
    assert.equal(colours.before, "rgb(11, 13, 19)");
    assert.equal(colours.withDark, colours.before);
    assert.ok(["none", "matrix(1, 0, 0, 1, 0, 0)"].includes(colours.transform), colours.transform);

    const animation = () =>
      page.evaluate(() => {
        const card = document.createElement("section");
        card.className = "ui-notification ui-notification-error";
        document.body.append(card);
        const name = getComputedStyle(card).animationName;
        card.remove();
        return name;
      });
    assert.equal(await animation(), "notification-rise");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await animation(), "none");
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  it("draws the focus ring on keyboard focus only", async () => {
    await page.evaluate(() => {
      // Above the root, which covers the whole window.
      const strip = document.createElement("div");
      strip.style.cssText = "position: fixed; top: 0; left: 0; z-index: 1000; display: flex";
      for (const id of ["ring-pointer", "ring-keyboard"]) {
        const button = document.createElement("button");
        button.id = id;
        button.className = "ui-focus-ring";
        button.textContent = id;
        strip.append(button);
      }
      document.body.prepend(strip);
    });
    const ring = (id) =>
      page.evaluate((id) => {
        const style = getComputedStyle(document.getElementById(id));
        return [
          document.activeElement?.id,
          style.outlineStyle,
          style.outlineWidth,
          style.outlineOffset,
          style.outlineColor,
        ];
      }, id);
    await page.click("#ring-pointer");
    assert.deepEqual((await ring("ring-pointer")).slice(0, 2), ["ring-pointer", "none"]);
    await page.keyboard.press("Tab");
    assert.deepEqual(await ring("ring-keyboard"), ["ring-keyboard", "solid", "2px", "3px", "rgb(59, 130, 246)"]);
  });
});
