// Working the workbench in the real window from scripts: the window takes no synthetic pointer
// input, so controls are found by their accessible text and clicked or filled from the page.
import { startApp } from "../lib/webdriver.mjs";

/**
 * The workspaces of the header's workspace menu, and the saved documents the active one shows in
 * its sidebar. The menu is opened for the reading and closed again when it was closed before.
 */
export function shownWorkspaces(app) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const trigger = document.querySelector("header [aria-label='Select workspace']");
     if (!trigger) return done([]);
     const wasOpen = trigger.getAttribute("aria-expanded") === "true";
     if (!wasOpen) trigger.click();
     const started = Date.now();
     const read = () => {
       const menu = document.querySelector("[role=dialog][aria-label=Workspaces]");
       if (!menu) {
         if (Date.now() - started > 10000) return done([]);
         return setTimeout(read, 20);
       }
       const saved = [...document.querySelectorAll("[data-testid=document-tree] [data-sidebar-document-id][data-saved=true] [data-document-name]")]
         .map((d) => d.textContent);
       const rows = [...menu.querySelectorAll("[data-workspace-id]")].map((row) => {
         const active = row.getAttribute("aria-pressed") === "true";
         return { id: row.dataset.workspaceId, name: row.textContent, active, documents: active ? saved : null };
       });
       if (!wasOpen) trigger.click();
       done(rows);
     };
     read();`,
  );
}

/** Waits for the enabled button named `name` (as `press` names it) and clicks it. */
export async function pressWhenShown(app, name) {
  await app.waitFor(
    () =>
      app.execute(
        `const named = (b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === arguments[0];
         return [...document.querySelectorAll("button")].some((b) => named(b) && !b.disabled);`,
        [name],
      ),
    { what: `the button "${name}"` },
  );
  await press(app, name);
}

/** Makes a new empty workspace of that name through the header's workspace menu; it becomes the active one. */
export async function newWorkspace(app, name) {
  await press(app, "Select workspace");
  await pressWhenShown(app, "New workspace");
  await pressWhenShown(app, "New empty");
  await answerDialog(app, "New workspace", name);
}

/** The document tree of the active workspace: folders with their paths, documents with their folder. */
export function shownTree(app) {
  return app.execute(
    `const tree = document.querySelector("[data-testid=document-tree]");
     if (!tree) return null;
     const folderPath = (element) => {
       const names = [];
       for (let at = element.parentElement?.closest("[data-folder-id]"); at; at = at.parentElement?.closest("[data-folder-id]")) {
         names.unshift(at.querySelector(":scope > div [data-folder-name]").textContent);
       }
       return names.join("/");
     };
     return {
       folders: [...tree.querySelectorAll("[data-folder-id]")].map((f) => {
         const own = f.querySelector(":scope > div [data-folder-name]").textContent;
         const parent = folderPath(f);
         return parent ? parent + "/" + own : own;
       }),
       documents: [...tree.querySelectorAll("[data-sidebar-document-id]")].map((d) => ({
         id: d.dataset.sidebarDocumentId,
         name: d.querySelector("[data-document-name]").textContent,
         saved: d.dataset.saved === "true",
         folder: folderPath(d),
       })),
     };`,
  );
}

/** Clicks the button whose accessible name (aria-label, else text) is `name`; fails when there is none. */
export async function press(app, name) {
  const found = await app.execute(
    `const named = (b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === arguments[0];
     const button = [...document.querySelectorAll("button")].find((b) => named(b) && !b.disabled);
     if (!button) return false;
     button.click();
     return true;`,
    [name],
  );
  if (!found) throw new Error(`no button "${name}"`);
}

/** Fills the open name dialog's field and saves it. */
export async function answerDialog(app, title, value) {
  await app.waitFor(
    () =>
      app.execute(
        `return [...document.querySelectorAll("dialog[open]")].some((d) => d.textContent.includes(arguments[0]));`,
        [title],
      ),
    { what: `the dialog "${title}"` },
  );
  await app.execute(
    `const dialog = [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes(arguments[0]));
     const input = dialog.querySelector("input");
     const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     setter.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    [title, value],
  );
  await app.execute(
    `const dialog = [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes(arguments[0]));
     dialog.querySelector("form").requestSubmit();
     return true;`,
    [title],
  );
}

/** Chooses an option of the select labelled `label` by the option's text. */
export async function choose(app, label, optionText) {
  const done = await app.execute(
    `const select = [...document.querySelectorAll("select")].find((s) => s.getAttribute("aria-label") === arguments[0]);
     if (!select) return false;
     const option = [...select.options].find((o) => o.textContent === arguments[1]);
     if (!option) return false;
     select.value = option.value;
     select.dispatchEvent(new Event("change", { bubbles: true }));
     return true;`,
    [label, optionText],
  );
  if (!done) throw new Error(`no choice "${optionText}" in "${label}"`);
}

/** Creates a saved request of the given name in the active workspace. */
export async function createSavedRequest(app, name) {
  await press(app, "New HTTP request");
  await press(app, "Save document");
  await answerDialog(app, "Save document", name);
  await app.waitFor(async () => (await shownTree(app))?.documents.some((d) => d.name === name && d.saved), {
    what: `the saved request "${name}"`,
  });
}

/** Waits for the loaded workbench; a failed load is reported with its sentence. */
export async function waitForWorkbench(app) {
  await app.waitFor(
    async () => {
      // The header's workspace selector shows once the model has been read, and the workspace
      // stops being busy once it is saved: the load's own save runs after the first frame, and
      // a test that writes the store from outside before it would race with it.
      if (
        await app.execute(
          `return document.querySelector("header [aria-label='Select workspace']") !== null &&
             document.querySelector("[data-testid=app-frame]")?.getAttribute("aria-busy") === "false";`,
        )
      ) {
        return true;
      }
      const failure = await app.execute(
        `return document.querySelector("[data-testid=load-error]")?.textContent ?? null;`,
      );
      if (failure) throw new Error(`the load failed: ${failure}`);
      return false;
    },
    { what: "the loaded workbench" },
  );
}

/** Fills a text field found by `selector` as typing does. */
async function fill(app, selector, value) {
  const done = await app.execute(
    `const input = document.querySelector(arguments[0]);
     if (!input) return false;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    [selector, value],
  );
  if (!done) throw new Error(`no field ${selector}`);
}

/** Opens a document of the active workspace by its name through the command palette. */
export async function openThroughPalette(app, name) {
  await press(app, "Open command palette");
  const search = "[aria-label='Search commands']";
  await app.waitFor(() => app.execute(`return document.querySelector(arguments[0]) !== null;`, [search]), {
    what: "the command palette",
  });
  await fill(app, search, name);
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector("#command-results [aria-selected=true] .truncate")?.textContent === arguments[0];`,
        [name],
      ),
    { what: `"${name}" selected in the palette` },
  );
  await app.execute(
    `document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
     return true;`,
    [search],
  );
}

/** The active environment as the header's selector names it. */
export function shownEnvironment(app) {
  return app.execute(
    `return document.querySelector("header [aria-label='Select environment']")?.textContent.trim() ?? null;`,
  );
}

/**
 * Clicks the button named `trigger` (inside `scope`, a CSS selector) to open its menu, then the
 * entry whose text begins with `item` (entries end with their shortcut).
 */
export async function chooseFromMenu(app, trigger, item, scope = "body") {
  await app.waitFor(
    () =>
      app.execute(
        `const named = (b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === arguments[0];
         const button = [...document.querySelector(arguments[1]).querySelectorAll("button")].find(named);
         if (!button) return false;
         button.click();
         return true;`,
        [trigger, scope],
      ),
    { what: `the menu button "${trigger}"` },
  );
  await chooseMenuItem(app, item);
}

/** Clicks the entry of an open menu whose text begins with `item`, once it shows. */
export async function chooseMenuItem(app, item, menuName = null) {
  await app.waitFor(
    () =>
      app.execute(
        `const menus = [...document.querySelectorAll("[role=menu]")]
           .filter((m) => arguments[1] === null || m.getAttribute("aria-label") === arguments[1]);
         const entry = menus.flatMap((m) => [...m.querySelectorAll("[role=menuitem]")])
           .find((e) => e.textContent.trim().startsWith(arguments[0]) && !e.disabled);
         if (!entry) return false;
         entry.click();
         return true;`,
        [item, menuName],
      ),
    { what: `the menu entry "${item}"` },
  );
}

/** Runs an entry of a sidebar document's actions menu ("Rename", "Duplicate", "Delete"…). */
export async function documentAction(app, title, item) {
  await chooseFromMenu(app, `Document actions for ${title}`, item, "#workspace-sidebar");
}

/** Moves a sidebar document into the named folder ("Root" for the top level) through its menu. */
export async function moveDocumentTo(app, title, folder) {
  await documentAction(app, title, "Move to…");
  await chooseMenuItem(app, folder, "Move to folder");
}

/** Makes a folder at the top level of the sidebar through its new-document menu. */
export async function createFolder(app, name) {
  await app.execute(
    `document.querySelector("#workspace-sidebar button[aria-label='Create document']").click();
     return true;`,
  );
  await chooseMenuItem(app, "Folder", "New document type");
  await answerDialog(app, "New folder", name);
  await app.waitFor(async () => (await shownTree(app))?.folders.includes(name), { what: `the folder "${name}"` });
}

/** The tab strip: document tab ids in order, and the id of the selected tab. */
export function shownTabs(app) {
  return app.execute(
    `const tabs = [...document.querySelectorAll("[role=tablist][aria-label='Open documents'] [role=tab]")];
     return {
       ids: tabs.map((t) => t.id.replace(/^document-tab-/, "")),
       titles: tabs.map((t) => t.querySelector("[data-document-name]")?.textContent ?? ""),
       selected: tabs.find((t) => t.getAttribute("aria-selected") === "true")?.id.replace(/^document-tab-/, "") ?? null,
     };`,
  );
}

/** Opens the saved document of that name from the sidebar, as a click on its entry does. */
export async function openDocument(app, name) {
  const found = await app.execute(
    `const entry = [...document.querySelectorAll("[data-sidebar-document-id] [data-document-name]")]
       .find((element) => element.textContent === arguments[0]);
     const button = entry?.closest("button");
     if (!button) return false;
     button.click();
     return true;`,
    [name],
  );
  if (!found) throw new Error(`no document "${name}" in the sidebar`);
}

/** What the active request's response half shows: its error, its response, or null while neither. */
export function shownOutcome(app) {
  return app.execute(
    `const error = document.querySelector('section[aria-label="Request error"] [role=alert]');
     if (error) return { error: error.textContent };
     const panel = document.querySelector('section[aria-label="HTTP response"]');
     // A body view whose code is still arriving has not shown the outcome yet.
     if (!panel || panel.querySelector("[data-view-loading]")) return null;
     const status = panel.querySelector('[aria-label="Response summary"] span')?.textContent ?? "";
     return {
       status: Number.parseInt(status, 10),
       paged: panel.querySelector("[aria-label='Large response body viewer']") !== null,
     };`,
  );
}

/** Opens the saved request of that name, presses Send and answers what its response half then shows. */
export async function sendDocument(app, name, { timeout = 30000 } = {}) {
  await openDocument(app, name);
  // A request not sent yet shows no outcome; the one shown before belongs to the previous tab.
  await app.waitFor(
    async () =>
      (await app.execute(`return document.querySelector('section[aria-label="Request editor"]') !== null;`)) &&
      (await shownOutcome(app)) === null,
    { what: `the unsent request "${name}"` },
  );
  await press(app, "Send");
  return app.waitFor(() => shownOutcome(app), { what: `the outcome of "${name}"`, timeout });
}

/**
 * Types `value` into the text field labelled `label` (aria-label), as the field's own input events.
 *
 * The event is dispatched from a WebDriver script, and WebKit runs the page's pending microtasks
 * between the listeners of an event dispatched that way (a user's keystroke starts with none).
 * A React render queued there (the page answering a read, say) can then draw the field with its
 * old value before React's own listener sees the new one, and the keystroke is lost: the field
 * shows its old value again. A fill the field does not hold is dispatched again, in a new task.
 */
export async function fillField(app, label, value) {
  let held = false;
  for (let attempt = 0; attempt < 3 && !held; attempt += 1) {
    held = await app.execute(
      `const input = [...document.querySelectorAll("input, textarea")].find((i) => i.getAttribute("aria-label") === arguments[0]);
       if (!input) return null;
       input.focus();
       const prototype = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, arguments[1]);
       input.dispatchEvent(new Event("input", { bubbles: true }));
       return input.value === arguments[1];`,
      [label, value],
    );
    if (held === null) throw new Error(`no field "${label}"`);
  }
  // A field that rewrites what is typed into it (trimming, say) never holds `value` exactly.
}

/** Replaces the text of the code editor whose content is labelled `label` with `text`, as typing would. */
export async function fillCodeEditor(app, label, text) {
  const done = await app.execute(
    `const content = [...document.querySelectorAll(".cm-content")].find((c) => c.getAttribute("aria-label") === arguments[0]);
     if (!content) return false;
     content.focus();
     document.execCommand("selectAll", false);
     document.execCommand("insertText", false, arguments[1]);
     return true;`,
    [label, text],
  );
  if (!done) throw new Error(`no code editor "${label}"`);
}

/** Clicks the tab named `name` inside the tab list labelled `list`. */
export async function chooseTab(app, list, name) {
  const done = await app.execute(
    `const tabs = [...document.querySelectorAll("[role=tablist]")].find((t) => t.getAttribute("aria-label") === arguments[0]);
     const tab = tabs && [...tabs.querySelectorAll("[role=tab]")].find((t) => t.textContent.trim().startsWith(arguments[1]));
     if (!tab) return false;
     tab.click();
     return true;`,
    [list, name],
  );
  if (!done) throw new Error(`no tab "${name}" in "${list}"`);
}

/** Makes the environment of that id active through the header's environment menu. */
export async function chooseEnvironment(app, id) {
  // The menu is opened again until it shows: a click that lands while another menu closes is lost.
  await app.waitFor(
    () =>
      app.execute(
        `const row = document.querySelector("[aria-label=Environments] [data-environment-id='" + arguments[0] + "']");
         if (row) {
           row.click();
           return true;
         }
         const trigger = document.querySelector("header [aria-label='Select environment']");
         if (trigger && trigger.getAttribute("aria-expanded") !== "true") trigger.click();
         return false;`,
        [id],
      ),
    { what: `the environment ${id} in the menu`, interval: 300 },
  );
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector("header [aria-label='Select environment']")?.getAttribute("aria-expanded") === "false";`,
      ),
    { what: "the environment menu closed" },
  );
}

/** Starts the application in `home` and waits for the loaded workbench; closes it when that fails. */
export async function startWorkbench(home) {
  const app = await startApp({ env: home.env });
  try {
    await waitForWorkbench(app);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

/** A request document as a project folder holds it (JSON is YAML too). */
export function requestFile(id, fields) {
  return {
    path: `documents/${id}.yaml`,
    content: `${JSON.stringify({ yorl: 1, id, kind: "http", method: "GET", ...fields }, null, 2)}\n`,
    expectedRevision: null,
  };
}

/**
 * Writes a new workspace of that id and name with the request files as its project folder, makes
 * it the active one and reloads the page, as opening a project does; waits for its requests.
 * `resources` are further project files that are not requests (integrations, environments).
 */
export async function openProjectWorkspace(app, id, name, files, resources = []) {
  const manifest = {
    path: "yorl.yaml",
    content: `yorl: 1\nworkspace:\n  id: ${id}\n  name: ${name}\n`,
    expectedRevision: null,
  };
  const committed = await app.invokeFromPage("commit_project", {
    id,
    files: [manifest, ...files, ...resources],
    local: [],
  });
  if (!committed.ok) throw new Error(`the project was not written: ${JSON.stringify(committed.body)}`);
  const activated = await app.invokeFromPage("set_local_active_workspace", { id });
  if (!activated.ok) throw new Error(`the workspace was not made active: ${JSON.stringify(activated.body)}`);
  await app.execute("location.reload();");
  // The sidebar draws only the rows in view: a project of more requests than fit is loaded once
  // its list overflows the sidebar, since a workspace's documents arrive together.
  await app.waitFor(
    async () => {
      const active = (await shownWorkspaces(app)).find((w) => w.active);
      if (active?.id !== id) return false;
      const shown = (await shownTree(app))?.documents.length ?? 0;
      if (shown === files.length) return true;
      return (
        shown > 0 &&
        shown < files.length &&
        (await app.execute(
          `const box = document.querySelector("[data-testid=document-tree]")?.parentElement?.parentElement;
           return box !== null && box !== undefined && box.scrollHeight > box.clientHeight;`,
        ))
      );
    },
    { what: `the workspace "${name}" with its requests`, timeout: 30000 },
  );
}

/** Picks an option of the kit's select labelled `label`, opening it first, and waits until it shows as chosen. */
export async function selectOption(app, label, option) {
  await app.waitFor(
    () =>
      app.execute(
        `const list = [...document.querySelectorAll("[role=listbox]")].find((l) => l.getAttribute("aria-label") === arguments[0]);
         const choice = list && [...list.querySelectorAll("[role=option]")].find((o) => o.textContent.trim() === arguments[1]);
         if (choice) {
           choice.click();
           return true;
         }
         const trigger = [...document.querySelectorAll("[role=combobox]")].find((t) => t.getAttribute("aria-label") === arguments[0]);
         if (trigger && trigger.getAttribute("aria-expanded") !== "true") trigger.click();
         return false;`,
        [label, option],
      ),
    { what: `"${option}" in "${label}"`, interval: 300 },
  );
  await app.waitFor(
    () =>
      app.execute(
        `return [...document.querySelectorAll("[role=combobox]")].some((t) => t.getAttribute("aria-label") === arguments[0] && t.textContent.trim() === arguments[1]);`,
        [label, option],
      ),
    { what: `"${option}" chosen in "${label}"` },
  );
}

/**
 * Names `source` in the open import dialog and imports it; answers the report the application
 * then shows (its counts and warnings) and closes it. A refused import fails with its sentence.
 */
export async function importThroughDialog(app, title, source) {
  await app.waitFor(
    () =>
      app.execute(`return document.querySelector("dialog[open][aria-label='" + arguments[0] + "']") !== null;`, [
        title,
      ]),
    { what: `the dialog "${title}"` },
  );
  await fillField(app, "File path or URL", source);
  await app.execute(
    `document.querySelector("dialog[open][aria-label='" + arguments[0] + "'] form").requestSubmit(); return true;`,
    [title],
  );
  const report = await app.waitFor(
    async () => {
      const failure = await app.execute(
        `return document.querySelector("dialog[open][aria-label='" + arguments[0] + "'] [role=alert]")?.textContent ?? null;`,
        [title],
      );
      if (failure) throw new Error(`the import was refused: ${failure}`);
      return app.execute(
        `const dialog = document.querySelector("dialog[open][aria-label='Import complete']");
         if (!dialog) return null;
         return {
           counts: Object.fromEntries([...dialog.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
           warnings: [...dialog.querySelectorAll("summary")].map((s) => s.textContent),
         };`,
      );
    },
    { what: `the report of importing ${source}`, timeout: 30000 },
  );
  await pressWhenShown(app, "Done");
  await app.waitFor(
    () => app.execute(`return document.querySelector("dialog[open][aria-label='Import complete']") === null;`),
    { what: "the report closed" },
  );
  return report;
}

/** Imports a new workspace from the header's workspace menu; answers the report. */
export async function importWorkspace(app, source) {
  await press(app, "Select workspace");
  await pressWhenShown(app, "New workspace");
  await chooseMenuItem(app, "Import");
  return importThroughDialog(app, "Import workspace", source);
}
