import { describe, expect, it } from "vitest";
import type { RequestDocument } from "@/model/workspace";
import { sameValue } from "./reconcile";
import { desktopHost, savedRequest, workspaceWith } from "./testing";

describe("taking in an outside change of one file", () => {
  it("keeps every other document the workbench holds as the very same value", async () => {
    const host = desktopHost();
    const documents = Array.from({ length: 20 }, (_, i) => savedRequest(`Request ${i}`, `https://api.test/${i}`));
    const first = host.manager();
    const empty = await first.manager.load();
    await first.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [workspaceWith("team", "Team", documents)],
    });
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
