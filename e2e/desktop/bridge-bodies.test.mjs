import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite, interfaceShown } from "../lib/webdriver.mjs";

/**
 * Sends one body of the kind named to `url` from the page by `way` ("fetch", "request", "xhr", or
 * the fetch of a frame made a moment before, "frame" or "indexed frame") and gives back the status
 * and text of the answer, or what failed in the page.
 */
function send(app, way, url, kind, text) {
  return app.executeAsync(
    `const [way, url, kind, text, done] = arguments;
     const bodies = {
       blob: () => new Blob([text]),
       file: () => new File([text], "arguments.json", { type: "application/json" }),
       "empty blob": () => new Blob([]),
       "form with a file": () => { const form = new FormData(); form.append("f", new File([text], "a.json")); return form; },
       "stream": () => new Blob([text]).stream(),
     };
     const body = bodies[kind]();
     const init = { method: "POST", headers: { "content-type": "application/json" }, body };
     if (kind === "stream") init.duplex = "half";
     const answer = async (response) => done({ status: response.status, text: await response.text() });
     const failed = (error) => done({ status: 0, text: String(error) });
     if (way === "fetch") {
       fetch(url, init).then(answer, failed);
     } else if (way === "request") {
       Promise.resolve().then(() => fetch(new Request(url, init))).then(answer, failed);
     } else if (way === "frame" || way === "indexed frame") {
       // A frame made a moment before, placed as a child or beside a text node, its window reached
       // through the element or by the page's index of its frames.
       const frame = document.createElement("iframe");
       const mark = document.body.appendChild(document.createTextNode(""));
       if (way === "frame") document.body.append(frame);
       else mark.after(frame);
       const view = way === "frame" ? frame.contentWindow : window[window.length - 1];
       Promise.resolve().then(() => view.fetch(url, { ...init, body: new view.Blob([text]) }))
         .then(answer, failed).finally(() => { frame.remove(); mark.remove(); });
     } else {
       const xhr = new XMLHttpRequest();
       xhr.open("POST", url);
       xhr.setRequestHeader("content-type", "application/json");
       xhr.onload = () => done({ status: xhr.status, text: xhr.responseText });
       xhr.onerror = () => done({ status: 0, text: "network error" });
       xhr.send(body);
     }`,
    [way, url, kind, text],
  );
}

describe("request bodies of every kind the web view hands the shell", () => {
  const suite = appPerSuite();

  it("answers a Blob, a File and an empty Blob on the bridge and the content scheme, and keeps running", async () => {
    const cases = [
      // The bytes of the body are read: the command sees what the Blob held.
      ["fetch", "ipc://localhost/load_project", "blob", '{"id":"../x"}', 400, /Invalid workspace identifier/],
      ["fetch", "ipc://localhost/load_project", "file", '{"id":"../x"}', 400, /Invalid workspace identifier/],
      ["fetch", "ipc://localhost/load_project", "empty blob", "", 400, /invalid args `id` for command `load_project`/],
      ["fetch", "ipc://localhost/secure_exists", "blob", '{"reference":"yorl/w/t"}', 200, /^false$/],
      ["fetch", "ipc://localhost/secure_exists", "file", '{"reference":"yorl/w/t"}', 200, /^false$/],
      ["fetch", "ipc://localhost/secure_exists", "empty blob", "", 400, /`reference`/],
      // A form's files the web view cannot read back: refused in the page, nothing sent.
      ["fetch", "ipc://localhost/secure_exists", "form with a file", "{}", 0, /A form that holds a file/],
      ["fetch", "ipc://localhost/secure_exists", "stream", '{"reference":"yorl/w/t"}', 200, /^false$/],
      ["request", "ipc://localhost/secure_exists", "blob", '{"reference":"yorl/w/t"}', 200, /^false$/],
      ["xhr", "ipc://localhost/secure_exists", "file", '{"reference":"yorl/w/t"}', 200, /^false$/],
      ["xhr", "ipc://localhost/secure_exists", "empty blob", "", 400, /`reference`/],
      ["frame", "ipc://localhost/secure_exists", "blob", '{"reference":"yorl/w/t"}', 200, /^false$/],
      ["indexed frame", "ipc://localhost/secure_exists", "blob", '{"reference":"yorl/w/t"}', 200, /^false$/],
      // The content scheme serves reads and reads no body: a POST of any body gets its answer.
      ["fetch", "yorl-content://localhost/content-1", "blob", "{}", 404, /Response media is unavailable/],
      ["fetch", "yorl-content://localhost/content-1", "file", "{}", 404, /Response media is unavailable/],
      ["fetch", "yorl-content://localhost/content-1", "empty blob", "", 404, /Response media is unavailable/],
      ["xhr", "yorl-content://localhost/content-1", "blob", "{}", 404, /Response media is unavailable/],
    ];
    for (const [way, url, kind, text, status, answer] of cases) {
      const name = `${way} ${kind} to ${url}`;
      const got = await send(suite.app, way, url, kind, text);
      assert.equal(got.status, status, `${name}: ${JSON.stringify(got)}`);
      assert.match(got.text, answer, name);
    }
    assert.equal(await interfaceShown(suite.app), true);
    const loaded = await suite.app.invokeFromPage("load_persistence", {});
    assert.equal(loaded.ok, true, JSON.stringify(loaded).slice(0, 300));
  });

  it("refuses a beacon of a Blob to the bridge in the page", async () => {
    const queued = await suite.app.execute(
      `return navigator.sendBeacon("ipc://localhost/secure_exists", new Blob(['{"reference":"yorl/w/t"}']));`,
    );
    assert.equal(queued, false);
    assert.equal(await interfaceShown(suite.app), true);
  });

  it("refuses arguments that begin with a byte order mark, for every command alike", async () => {
    const commands = [
      ...["attach_project_directory", "authorize_oauth", "cancel_http", "cancel_oauth", "cancel_observability"],
      ...["cancel_response_content_operation", "commit_project", "delete_project", "exit_app"],
      ...["finish_legacy_migration", "import_collection", "list_request_history", "load_persistence", "load_project"],
      ...["observability_integrations", "observability_trace", "observability_validate_config"],
      ...["open_project_folder", "read_local_attachment", "reload_project_file", "request_file_append"],
      ...["request_file_create", "request_file_finish", "request_file_from_attachment", "request_file_release"],
      ...["request_history", "response_content_format", "response_content_inspect", "response_content_query"],
      ...["response_content_read_lines", "response_content_read_range", "response_content_release"],
      ...["response_content_save", "response_content_search", "save_response_body", "secure_delete"],
      ...["secure_exists", "secure_get", "secure_set", "set_local_active_workspace", "start_http"],
      "write_global_state",
      ...["app|version", "app|name", "dialog|open", "dialog|save", "event|listen", "event|unlisten"],
      ...["opener|open_url", "process|exit", "process|restart", "resources|close", "updater|check"],
      ...["updater|download", "updater|install", "window|is_fullscreen", "window|is_maximized", "window|title"],
      ...["window|close", "window|destroy", "window|internal_toggle_maximize", "window|start_dragging"],
      ...["yorl-telemetry|status", "yorl-telemetry|set_consent", "yorl-telemetry|activity"],
      "yorl-telemetry|finish_session",
    ].map((name) => (name.includes("|") ? `plugin:${name}` : name));
    const answers = await suite.app.executeAsync(
      `const [commands, done] = arguments;
       // The mark, then arguments each command could take or would refuse for what they say.
       const body = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('{"label":"main"}')]);
       Promise.all(commands.map((command) =>
         fetch("ipc://localhost/" + encodeURIComponent(command), {
           method: "POST", headers: { "content-type": "application/json" }, body,
         }).then(async (r) => [command, r.status, await r.json()], (e) => [command, 0, String(e)]),
       )).then(done);`,
      [commands],
    );
    for (const [command, status, sentence] of answers) {
      assert.deepEqual(
        { status, sentence },
        { status: 400, sentence: `Command ${command} received arguments that begin with a byte order mark` },
        command,
      );
    }
    assert.equal(await interfaceShown(suite.app), true);
  });

  it("quotes a long command name sent with GET by at most 64 bytes", async () => {
    const got = await suite.app.executeAsync(
      `const done = arguments[0];
       fetch("ipc://localhost/" + "n".repeat(100000), { method: "GET" })
         .then(async (r) => done({ status: r.status, text: await r.json() }), (e) => done({ status: 0, text: String(e) }));`,
    );
    assert.deepEqual(got, { status: 400, text: `Command ${"n".repeat(64)}\u2026 must be sent with POST` });
  });
});
