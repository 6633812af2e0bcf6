import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeHome, startShown } from "../lib/webdriver.mjs";
import { png, seedBodies } from "./content-seed.mjs";

describe("stored media through the yorl-content scheme", () => {
  let app;
  let home;
  let image;
  let page;
  const picture = png(7, 5, [200, 40, 10]);

  before(async () => {
    home = makeHome();
    // An SVG document whose script tries the command bridge: as a page of its own it would run.
    const svg = `<svg xmlns="http://www.w3.org/2000/svg"><script>
      fetch("ipc://localhost/response_content_release", {method: "POST", headers: {"content-type": "application/json"},
        body: JSON.stringify({reference: {id: "${"%IMAGE%"}", byteLength: 0, complete: true}})})
        .then(r => r.json().then(b => parent.postMessage({status: r.status, body: b}, "*")),
              e => parent.postMessage({error: String(e)}, "*"));
    </script></svg>`;
    [image] = seedBodies(home, [{ bytes: picture, mediaType: "image/png" }]);
    [page] = seedBodies(home, [
      {
        bytes: Buffer.from(svg.replace("%IMAGE%", image)),
        mediaType: "image/svg+xml",
      },
    ]);
    app = await startShown(home);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("shows a stored image in an <img> element", async () => {
    const shown = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = document.createElement("img");
       img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
       img.onerror = () => done({ error: true });
       img.src = "yorl-content://localhost/" + encodeURIComponent(arguments[0]);
       document.body.appendChild(img);`,
      [image],
    );
    assert.deepEqual(shown, { width: 7, height: 5 });
  });

  it("serves one byte range a request, and an image put together from ranges shows", async () => {
    const shown = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const url = "yorl-content://localhost/" + arguments[0];
       const size = arguments[1];
       const part = (range) => fetch(url, { headers: { Range: range } }).then(async (r) => ({
         status: r.status, range: r.headers.get("content-range"), length: r.headers.get("content-length"),
         type: r.headers.get("content-type"), bytes: new Uint8Array(await r.arrayBuffer()) }));
       (async () => {
         const head = await part("bytes=0-19");
         const tail = await part("bytes=20-");
         const refused = await part("bytes=" + size + "-");
         const blob = new Blob([head.bytes, tail.bytes], { type: head.type });
         const img = new Image();
         img.onload = () => done({ head: { ...head, bytes: head.bytes.length }, tail: { ...tail, bytes: tail.bytes.length },
           refused: { status: refused.status, range: refused.range }, width: img.naturalWidth, height: img.naturalHeight,
           first: Array.from(head.bytes.slice(0, 8)) });
         img.onerror = () => done({ error: "the assembled image did not decode" });
         img.src = URL.createObjectURL(blob);
       })().catch((e) => done({ error: String(e) }));`,
      [image, picture.length],
    );
    assert.deepEqual(shown, {
      head: {
        status: 206,
        range: `bytes 0-19/${picture.length}`,
        length: "20",
        type: "image/png",
        bytes: 20,
      },
      tail: {
        status: 206,
        range: `bytes 20-${picture.length - 1}/${picture.length}`,
        length: String(picture.length - 20),
        type: "image/png",
        bytes: picture.length - 20,
      },
      refused: { status: 416, range: `bytes */${picture.length}` },
      width: 7,
      height: 5,
      first: [...picture.subarray(0, 8)],
    });
  });

  it("never lets a page from the scheme call a command", async () => {
    const messages = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const seen = [];
       window.addEventListener("message", (e) => seen.push(e.data));
       const frame = document.createElement("iframe");
       frame.src = "yorl-content://localhost/" + arguments[0];
       document.body.appendChild(frame);
       setTimeout(() => done(seen), 3000);`,
      [page],
    );
    // The frame's navigation is refused, or its calls are: either way no command ran for it.
    for (const message of messages) {
      assert.deepEqual(message, {
        status: 400,
        body: "Command response_content_release is only available to the application's own page",
      });
    }
    // The main frame cannot be taken to the scheme either.
    await app.execute(`location.href = "yorl-content://localhost/" + arguments[0];`, [page]);
    await new Promise((r) => setTimeout(r, 1000));
    assert.match(await app.url(), /^yorl:\/\/localhost\//);
    // The image is still stored: nothing released it.
    const answer = await app.invokeFromPage("response_content_inspect", {
      reference: { id: image, byteLength: picture.length, complete: true },
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.body.size, picture.length);
    assert.equal(answer.body.mediaType, "image/png");
  });
});
