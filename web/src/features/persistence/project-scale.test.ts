import { describe, expect, it } from "vitest";
import type { WorkspaceStore } from "@/model/workspace";
import { recordCommits, renameDocument, savedTeam } from "./testing";

const COUNT = 10_000;

describe("a project of 10,000 documents", () => {
  it("is saved after its load without writing anything, and an edit writes that document alone", async () => {
    const { host } = await savedTeam(COUNT);
    // As another program leaves a project folder: files, no local records.
    host.native.records.delete("team");

    for (const start of ["first", "second"]) {
      const { commits, backend } = recordCommits(host);
      const page = host.manager(backend);
      const loaded = await page.manager.load();
      expect(loaded.workspaces.find((w) => w.id === "team")!.documents).toHaveLength(COUNT);
      expect(commits, `the ${start} start`).toEqual([]);

      // One rename writes that document's file and its own records, not one for every document.
      const team = loaded.workspaces.find((w) => w.id === "team")!;
      const target = team.documents[start === "first" ? 17 : 4242]!;
      const edited: WorkspaceStore = {
        ...loaded,
        workspaces: loaded.workspaces.map((w) =>
          w.id === "team" ? renameDocument(team, target.id, `${start} renamed`) : w,
        ),
      };
      await page.manager.save(edited);
      expect(commits).toHaveLength(1);
      expect(commits[0]!.files).toHaveLength(1);
      expect(commits[0]!.records.filter((r) => r.startsWith("document_session_state/"))).toEqual([
        `document_session_state/${target.id}`,
      ]);
      // The same model again: nothing.
      await page.manager.save(edited);
      expect(commits).toHaveLength(1);

      // Another program changes one file: taking it in and saving writes no file and no record
      // but that document's own.
      const changed = team.documents[start === "first" ? 99 : 5000]!;
      const files = host.native.projects.get("team")!;
      const path = Object.keys(files).find((p) => p.includes(changed.id))!;
      await host.native.write(
        "team",
        path,
        files[path]!.content.replace("url: https://api.test/", "url: https://moved.test/"),
      );
      const current = edited.workspaces.find((w) => w.id === "team")!;
      const reconciled = await page.manager.reconcileWorkspace("team", [path], current);
      await page.manager.save({
        ...edited,
        workspaces: edited.workspaces.map((w) => (w.id === "team" ? reconciled! : w)),
      });
      expect(commits.slice(1).flatMap((c) => c.files)).toEqual([]);
      expect(commits.slice(1).flatMap((c) => c.records)).toEqual(
        commits.length > 1 ? [`document_session_state/${changed.id}`] : [],
      );
    }
  }, 300_000);
});
