import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite } from "../lib/webdriver.mjs";
import {
  openProjectWorkspace,
  pressWhenShown,
  requestFile,
  shownWorkspaces,
  startWorkbench,
} from "./workbench-driver.mjs";

const TEAM = "team";
const plain = (id, name) => ({ id, name, enabled: true, sensitive: false, kind: "static", value: "v" });
const dynamic = {
  id: "d",
  name: "token",
  enabled: true,
  sensitive: false,
  kind: "dynamic-request",
  documentId: "",
  expression: "$",
};
const KEPT = " It is kept as it was stored and left out until it is reset.";

/** The notice's rows: which stored record, its label and its sentence. */
function shownSetAside(app) {
  return app.execute(
    `return [...document.querySelectorAll("[data-set-aside-record]")].map((row) => ({
       record: row.dataset.setAsideRecord,
       label: row.querySelector("span.font-medium")?.textContent ?? null,
       message: row.querySelector("[role=alert]")?.textContent ?? null,
     }));`,
  );
}

/** Writes stored records behind the window's back, as an earlier version of the page could have. */
async function storeRecords(app, { global = [], team = [] }) {
  if (global.length > 0) {
    const written = await app.invokeFromPage("write_global_state", { local: global });
    assert.equal(written.ok, true, JSON.stringify(written.body));
  }
  if (team.length > 0) {
    const committed = await app.invokeFromPage("commit_project", { id: TEAM, files: [], local: team });
    assert.equal(committed.ok, true, JSON.stringify(committed.body));
  }
}

const storedGlobalVariables = async (app) => {
  const loaded = await app.invokeFromPage("load_persistence", {});
  assert.equal(loaded.ok, true, JSON.stringify(loaded.body));
  return loaded.body.global.find((r) => r.table === "workspace_local_state" && r.id === "variables")?.value;
};

describe("stored records the window cannot read", () => {
  const suite = appPerSuite(startWorkbench);

  async function restart() {
    await suite.app.close();
    suite.app = await startWorkbench(suite.home);
  }

  /** Both workspaces are still there, the team one active with its request. */
  async function assertTeamLoaded() {
    const shown = (await shownWorkspaces(suite.app)).sort((a, b) => a.name.localeCompare(b.name));
    assert.deepEqual(
      shown.map((w) => [w.name, w.active, w.documents]),
      [
        ["Personal", false, null],
        ["Team", true, ["One"]],
      ],
    );
  }

  it("starts with each damaged workspace record named, and a reset of each leaves it gone after a restart", async () => {
    await openProjectWorkspace(suite.app, TEAM, "Team", [
      requestFile("one", { name: "One", url: "https://one.test/" }),
    ]);
    await storeRecords(suite.app, {
      global: [{ table: "workspace_local_state", id: "variables", value: "garbage" }],
      team: [
        { table: "workspace_local_state", id: "state", value: "garbage" },
        { table: "workspace_local_state", id: "dynamic-variable-cache", value: [1] },
        { table: "drafts", id: "one", value: "garbage" },
        { table: "cookie_jar", id: "c1", value: { id: "c2", name: "sid", value: "x" } },
      ],
    });
    await restart();
    await assertTeamLoaded();
    const damaged = "The stored value is not in a form this version can read.";
    assert.deepEqual(
      (await shownSetAside(suite.app)).sort((a, b) => a.record.localeCompare(b.record)),
      [
        {
          record: "__global__/workspace_local_state/variables",
          label: "Global variables",
          message: `The stored global variables are not a list of variables.${KEPT}`,
        },
        {
          record: `${TEAM}/cookie_jar/c1`,
          label: "A stored cookie in “Team”",
          message: `The stored value belongs to another record.${KEPT}`,
        },
        { record: `${TEAM}/drafts/one`, label: "Unsaved changes of “One” in “Team”", message: `${damaged}${KEPT}` },
        {
          record: `${TEAM}/workspace_local_state/dynamic-variable-cache`,
          label: "Dynamic variable results of “Team”",
          message: `${damaged}${KEPT}`,
        },
        {
          record: `${TEAM}/workspace_local_state/state`,
          label: "Open tabs and layout of “Team”",
          message: `${damaged}${KEPT}`,
        },
      ],
    );
    // Kept as stored while the notice shows.
    assert.equal(await storedGlobalVariables(suite.app), "garbage");

    for (const label of [
      "Global variables",
      "A stored cookie in “Team”",
      "Unsaved changes of “One” in “Team”",
      "Dynamic variable results of “Team”",
      "Open tabs and layout of “Team”",
    ]) {
      await pressWhenShown(suite.app, `Reset ${label}`);
      await suite.app.waitFor(async () => !(await shownSetAside(suite.app)).some((row) => row.label === label), {
        what: `the reset of ${label}`,
      });
    }
    assert.equal(await suite.app.execute(`return document.querySelector("[data-set-aside-record]") === null;`), true);

    await restart();
    await assertTeamLoaded();
    assert.deepEqual(await shownSetAside(suite.app), []);
    assert.notEqual(await storedGlobalVariables(suite.app), "garbage");
  });

  it("sets aside each unreadable list of global variables with its own sentence, and a reset clears it", async () => {
    const cases = [
      [[1], "The stored global variables are not a list of variables."],
      [[{}, {}], "The stored global variables are not a list of variables."],
      [[plain("a", "host"), plain("b", " host ")], "Global variable names and identifiers must be unique."],
      [[plain("a", "host"), plain("a", "port")], "Global variable names and identifiers must be unique."],
      [[dynamic], "Global variables must be static."],
      [
        [{ ...plain("s", "key"), sensitive: true, value: undefined, secretRef: "yorl/team/auth/main/bearer" }],
        "Sensitive global variable references must belong to the global variables.",
      ],
    ];
    for (const [value, sentence] of cases) {
      await storeRecords(suite.app, { global: [{ table: "workspace_local_state", id: "variables", value }] });
      await restart();
      await assertTeamLoaded();
      assert.deepEqual(
        await shownSetAside(suite.app),
        [
          {
            record: "__global__/workspace_local_state/variables",
            label: "Global variables",
            message: `${sentence}${KEPT}`,
          },
        ],
        JSON.stringify(value),
      );
      assert.deepEqual(await storedGlobalVariables(suite.app), JSON.parse(JSON.stringify(value)));
      await pressWhenShown(suite.app, "Reset Global variables");
      await suite.app.waitFor(async () => (await shownSetAside(suite.app)).length === 0, { what: "the reset" });
    }
  });
});
