// Time of the saves of a project of 10,000 small requests: the save after its load (which writes
// nothing), a save after one rename, the load itself and taking in one file another program
// changed. Run: bench/project_scale_saves.sh (it runs this file from within web/src).
import { bench, describe } from "vitest";
import type { WorkspaceStore } from "@/model/workspace";
import { desktopHost, renameDocument, savedRequest, workspaceWith } from "./testing";

const COUNT = 10_000;

async function scenario(): Promise<void> {
  const host = desktopHost();
  const documents = Array.from({ length: COUNT }, (_, i) => savedRequest(`Request ${i}`, `https://api.test/${i}`));
  const first = host.manager();
  const empty = await first.manager.load();
  await first.manager.save({
    ...empty,
    activeWorkspaceId: "team",
    workspaces: [workspaceWith("team", "Team", documents)],
  });
  host.native.records.delete("team");

  const time = async <T>(label: string, work: () => Promise<T>): Promise<T> => {
    const start = performance.now();
    const result = await work();
    console.log(`${label.padEnd(32)} ${(performance.now() - start).toFixed(0).padStart(6)} ms`);
    return result;
  };
  const page = host.manager();
  const loaded = await time("load", () => page.manager.load());
  await time("save after the load", () => page.manager.save(loaded));
  const team = loaded.workspaces.find((w) => w.id === "team")!;
  let current: WorkspaceStore = loaded;
  for (const index of [17, 4242, 9000]) {
    const target = team.documents[index]!;
    current = {
      ...current,
      workspaces: current.workspaces.map((w) =>
        w.id === "team" ? renameDocument(w, target.id, `renamed ${index}`) : w,
      ),
    };
    const snapshot = current;
    await time(`save after one rename (${index})`, () => page.manager.save(snapshot));
  }
  const files = host.native.projects.get("team")!;
  const changed = team.documents[99]!;
  const path = Object.keys(files).find((p) => p.includes(changed.id))!;
  await host.native.write(
    "team",
    path,
    files[path]!.content.replace("url: https://api.test/", "url: https://moved.test/"),
  );
  const held = current.workspaces.find((w) => w.id === "team")!;
  const reconciled = await time("take in one outside change", () =>
    page.manager.reconcileWorkspace("team", [path], held),
  );
  const after = { ...current, workspaces: current.workspaces.map((w) => (w.id === "team" ? reconciled! : w)) };
  await time("save after it", () => page.manager.save(after));
}

describe("a project of 10,000 documents", () => {
  bench("load, saves and one outside change", scenario, { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 });
});
