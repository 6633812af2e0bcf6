// Working the workbench in the real window from scripts: the window takes no synthetic pointer
// input, so controls are found by their accessible text and clicked or filled from the page.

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
         if (Date.now() - started > 3000) return done([]);
         return setTimeout(read, 20);
       }
       const saved = [...document.querySelectorAll("[data-testid=document-tree] [data-document-id][data-saved=true] [data-document-name]")]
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
async function pressWhenShown(app, name) {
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
       documents: [...tree.querySelectorAll("[data-document-id]")].map((d) => ({
         id: d.dataset.documentId,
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
  await press(app, "New request");
  await press(app, "Save");
  await answerDialog(app, "Save document", name);
  await app.waitFor(async () => (await shownTree(app))?.documents.some((d) => d.name === name && d.saved), {
    what: `the saved request "${name}"`,
  });
}

/** Waits for the loaded workbench; a failed load is reported with its sentence. */
export async function waitForWorkbench(app) {
  await app.waitFor(
    async () => {
      if ((await shownWorkspaces(app)).length > 0) return true;
      const failure = await app.execute(
        `return document.querySelector("[data-testid=load-error]")?.textContent ?? null;`,
      );
      if (failure) throw new Error(`the load failed: ${failure}`);
      return false;
    },
    { what: "the loaded workbench" },
  );
}

/** Types `value` into the text field labelled `label` (aria-label), as the field's own input events. */
export async function fillField(app, label, value) {
  const done = await app.execute(
    `const input = [...document.querySelectorAll("input, textarea")].find((i) => i.getAttribute("aria-label") === arguments[0]);
     if (!input) return false;
     input.focus();
     const prototype = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    [label, value],
  );
  if (!done) throw new Error(`no field "${label}"`);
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
