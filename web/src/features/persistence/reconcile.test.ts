import { describe, expect, it } from "vitest";
import type { RequestDocument, Workspace, WorkspaceStore } from "@/model/workspace";
import { sameValue } from "./reconcile";
import { recordCommits, savedTeam } from "./testing";

describe("taking in an outside change of one file", () => {
  it("keeps every other document the workbench holds as the very same value", async () => {
    const { host } = await savedTeam(20);
    const page = host.manager();
    const loaded = await page.manager.load();
    const team = loaded.workspaces.find((w) => w.id === "team")!;
    const changed = team.documents[7] as RequestDocument;
    const files = host.native.projects.get("team")!;
    const path = Object.keys(files).find((p) => p.includes(changed.id))!;
    await host.native.write(
      "team",
      path,
      files[path]!.content.replace("url: https://api.test/", "url: https://moved.test/"),
    );

    const reconciled = (await page.manager.reconcileWorkspace("team", [path], team))!;
    const replaced = reconciled.documents.filter((d) => !team.documents.includes(d));
    expect(replaced.map((d) => d.id)).toEqual([changed.id]);
    expect(replaced[0]).toMatchObject({ request: { url: changed.request.url.replace("api.test", "moved.test") } });
    expect(reconciled.documents.map((d) => d.id)).toEqual(team.documents.map((d) => d.id));
  });
});

/** Outside edits of one request file, as another program or a pull makes them. */
const EDITS: Array<{ edit: string; change: (text: string) => string }> = [
  { edit: "a rename", change: (text) => text.replace(/^name: .*$/m, "name: Renamed outside") },
  { edit: "a new URL", change: (text) => text.replace(/^url: .*$/m, "url: https://moved.test/x?q=1") },
  {
    edit: "a header, a comment and another key order",
    change: (text) =>
      `# edited by hand\n${text.replace(/^method: GET$/m, "headers:\n  - name: X-Team\n    value: one\nmethod: POST")}`,
  },
  {
    edit: "a body",
    change: (text) => `${text.replace(/^kind: http\n/m, "")}body:\n  type: json\n  data: '{"a": 1}'\nkind: http\n`,
  },
];

/** Documents as data, without the multipart boundary each assembly draws at random. */
const sameData = (value: unknown) => JSON.parse(JSON.stringify(value).replace(/"boundary":"[^"]*"/g, '"boundary":""'));
const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const withTeam = (store: WorkspaceStore, team: Workspace): WorkspaceStore => ({
  ...store,
  workspaces: store.workspaces.map((w) => (w.id === "team" ? team : w)),
});

describe("an outside edit of one request file, taken in by its path", () => {
  const opened = () => savedTeam(6);

  it.each(EDITS)("makes of $edit what reading the whole project makes, and writes nothing back", async ({ change }) => {
    const { host, documents } = await opened();
    const quick = recordCommits(host);
    const pageQuick = host.manager(quick.backend);
    const loadedQuick = await pageQuick.manager.load();
    const pageWhole = host.manager();
    const loadedWhole = await pageWhole.manager.load();
    const files = host.native.projects.get("team")!;
    const path = Object.keys(files).find((p) => p.includes(documents[2]!.id))!;
    const text = change(files[path]!.content);
    await host.native.write("team", path, text);

    const teamQuick = teamOf(loadedQuick);
    const byPath = (await pageQuick.manager.reconcileWorkspace("team", [path], teamQuick))!;
    const whole = (await pageWhole.manager.reconcileWorkspace("team", ["*"], teamOf(loadedWhole)))!;
    expect(sameData(byPath.documents)).toEqual(sameData(whole.documents));
    // Only the edited document is new; the rest are the workbench's own values.
    expect(byPath.documents.filter((d) => !teamQuick.documents.includes(d)).map((d) => d.id)).toEqual([
      documents[2]!.id,
    ]);

    await pageQuick.manager.save(withTeam(loadedQuick, byPath));
    expect(quick.commits.flatMap((c) => c.files)).toEqual([]);
    expect(host.native.projects.get("team")![path]!.content).toBe(text);
    // A later edit of another document writes that one alone, over the disk's revisions.
    const renamed = {
      ...byPath,
      documents: byPath.documents.map((d) => (d.id === documents[4]!.id ? { ...d, name: "Four" } : d)),
    };
    await pageQuick.manager.save(withTeam(loadedQuick, renamed));
    expect(quick.commits.flatMap((c) => c.files)).toHaveLength(1);
    expect(host.native.projects.get("team")![path]!.content).toBe(text);

    const again = teamOf(await host.manager().manager.load());
    expect(sameData(again.documents.find((d) => d.id === documents[2]!.id))).toEqual(
      sameData(whole.documents.find((d) => d.id === documents[2]!.id)),
    );
  });

  it("with unsaved edits of that request, or a file that came or went, reads the whole project as before", async () => {
    const { host, documents } = await opened();
    const page = host.manager();
    const loaded = await page.manager.load();
    const team = teamOf(loaded);
    const files = host.native.projects.get("team")!;
    const path = Object.keys(files).find((p) => p.includes(documents[1]!.id))!;

    // Another program removes one request and adds another: both are taken in.
    const added = files[path]!.content.replace(documents[1]!.id, "added-outside").replace(/^name: .*$/m, "name: Added");
    await host.native.write("team", path, null);
    await host.native.write("team", "documents/added.yaml", added);
    const both = (await page.manager.reconcileWorkspace("team", [path, "documents/added.yaml"], team))!;
    expect(both.documents.map((d) => d.name).sort()).toEqual([
      "Added",
      "Request 0",
      "Request 2",
      "Request 3",
      "Request 4",
      "Request 5",
    ]);

    // An edit on both sides is still the merge's conflict, not taken in silently.
    const other = Object.keys(files).find((p) => p.includes(documents[3]!.id))!;
    await host.native.write("team", other, files[other]!.content.replace(/^name: .*$/m, "name: Outside"));
    const edited = {
      ...both,
      documents: both.documents.map((d) => (d.id === documents[3]!.id ? { ...d, name: "Local" } : d)),
    };
    await expect(page.manager.reconcileWorkspace("team", [other], edited)).rejects.toThrow();
  });
});

describe("sameValue", () => {
  const file = new File(["a"], "a.txt");
  it.each([
    [{ a: 1, b: [1, { c: "x" }] }, { b: [1, { c: "x" }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: undefined }, { b: undefined }, false],
    [[1, 2], [1, 2, 3], false],
    [[1], { 0: 1 }, false],
    [{ f: file }, { f: file }, true],
    [{ f: file }, { f: new File(["a"], "a.txt") }, false],
    [{ n: Number.NaN }, { n: Number.NaN }, false],
    [null, {}, false],
  ])("%j and %j: %s", (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });
});
