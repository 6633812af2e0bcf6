import { describe, expect, it, vi } from "vitest";
import type { RequestDocument, Workspace, WorkspaceStore } from "@/model/workspace";
import { desktopHost, pathOf, savedRequest, workspaceWith } from "./testing";

/** A workspace of two saved requests, open, with the watcher's reports collected. */
async function watched() {
  const host = desktopHost();
  const { manager } = host.manager();
  const first = await manager.load();
  const epsilon = savedRequest("Epsilon", "https://epsilon.test/");
  const zeta = savedRequest("Zeta", "https://zeta.test/");
  let store: WorkspaceStore = {
    ...first,
    activeWorkspaceId: "team",
    workspaces: [workspaceWith("team", "Team", [epsilon, zeta])],
  };
  await manager.save(store);
  const files = structuredClone(host.native.projects.get("team")!);
  const paths = { epsilon: pathOf(files, epsilon.id), zeta: pathOf(files, zeta.id) };
  const told: string[] = [];
  const errors: string[] = [];
  let reconciled = 0;
  await manager.watchChanges(
    (workspace) => {
      reconciled += 1;
      store = { ...store, workspaces: store.workspaces.map((w) => (w.id === workspace.id ? workspace : w)) };
    },
    (message) => errors.push(message),
    () => store,
    (message) => told.push(message),
  );
  /** Reports the paths as the watcher does, and waits until `done` holds. */
  const report = async (changed: string[], done: () => boolean) => {
    host.native.notify("team", changed);
    await vi.waitFor(() => expect(done(), JSON.stringify({ changed, told, errors })).toBe(true), { timeout: 5000 });
  };
  const save = () => manager.save(store);
  const team = (): Workspace => store.workspaces[0]!;
  const url = (id: string) => (team().documents.find((d) => d.id === id) as RequestDocument).request.url;
  return { host, epsilon, zeta, paths, told, errors, report, save, url, reconciled: () => reconciled, files };
}

describe("a project file another program leaves unreadable while the workspace is open", () => {
  it.each([
    ["a syntax error", "url: [unclosed", /the YAML is not valid at line 1, column \d+/],
    ["no format version", "id: x\nkind: http\nname: Epsilon\n", /the key “yorl” is missing/],
    ["two documents", "yorl: 1\n---\nyorl: 1\n", /holds 2 YAML documents at line 2, column 1/],
  ])("%s: names the document, its file and what is wrong; the rest goes on", async (_what, text, reason) => {
    const w = await watched();
    await w.host.native.write("team", w.paths.epsilon, text);
    await w.host.native.write(
      "team",
      w.paths.zeta,
      w.files[w.paths.zeta]!.content.replace("https://zeta.test/", "https://zeta.test/pulled"),
    );
    await w.report([w.paths.epsilon, w.paths.zeta], () => w.told.length > 0);

    // No failed save: one sentence naming the document and its file, with the parser's words.
    expect(w.errors).toEqual([]);
    expect(w.told).toHaveLength(1);
    expect(w.told[0]).toContain(`“Epsilon” (${w.paths.epsilon}) keeps its last good version`);
    expect(w.told[0]).toMatch(reason);
    expect(w.told[0]).toContain("then Reload");
    // The other change is taken in; the document keeps its last good version; its file stays.
    expect(w.url(w.zeta.id)).toBe("https://zeta.test/pulled");
    expect(w.url(w.epsilon.id)).toBe("https://epsilon.test/");
    expect(w.host.native.projects.get("team")![w.paths.epsilon]!.content).toBe(text);

    // A later unrelated change that goes through does not say it again.
    await w.host.native.write("team", w.paths.zeta, w.files[w.paths.zeta]!.content);
    await w.save();
    await w.report([w.paths.zeta], () => w.url(w.zeta.id) === "https://zeta.test/");
    await w.save();
    expect(w.told).toHaveLength(1);

    // Mended, the file's version is taken in and the sentence goes.
    await w.host.native.write(
      "team",
      w.paths.epsilon,
      w.files[w.paths.epsilon]!.content.replace("https://epsilon.test/", "https://epsilon.test/mended"),
    );
    await w.report([w.paths.epsilon], () => w.told.length > 1);
    expect(w.url(w.epsilon.id)).toBe("https://epsilon.test/mended");
    expect(w.told).toEqual([w.told[0], ""]);
  });

  it("leaves a new file that cannot be read out of the workspace and never deletes it", async () => {
    const w = await watched();
    const path = "documents/new.yaml";
    await w.host.native.write("team", path, "yorl: 1\nname: [unclosed");
    await w.report([path], () => w.told.length > 0);
    expect(w.told[0]).toMatch(/^The new file “documents\/new\.yaml” is left out until it can be read\. /);
    expect(w.errors).toEqual([]);
    // Saves neither write nor delete it.
    await w.save();
    expect(w.host.native.projects.get("team")![path]!.content).toBe("yorl: 1\nname: [unclosed");
  });
});
