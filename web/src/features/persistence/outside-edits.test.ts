import { describe, expect, it } from "vitest";
import { isDocumentDirty, type RequestDocument, type Workspace, type WorkspaceStore } from "@/model/workspace";
import { CommitRefusedError } from "./backend";
import { desktopHost, pathOf, savedRequest, workspaceWith } from "./testing";

const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const withTeam = (store: WorkspaceStore, team: Workspace): WorkspaceStore => ({
  ...store,
  activeWorkspaceId: "team",
  workspaces: store.workspaces.map((w) => (w.id === "team" ? team : w)),
});

/** The one document of that id, failing on none or two. */
function only(workspace: Workspace, id: string): RequestDocument {
  const found = workspace.documents.filter((d) => d.id === id);
  expect(found, `one document ${id}`).toHaveLength(1);
  return found[0] as RequestDocument;
}

/** A saved request whose URL is now `url`, saved by the user. */
function savedAs(document: RequestDocument, url: string): RequestDocument {
  const request = { ...document.request, url };
  return { ...document, request, savedRequest: request };
}

describe("another program writing a request's file at a step of its save", () => {
  // Up to the moment of the replacement the host leaves the other program's file and keeps the
  // save's text; once the file is in place the commit stands and the edit is an outside change.
  const steps = [
    ["checked", "refused"],
    ["temporary", "refused"],
    ["replaced", "written"],
    ["records", "written"],
  ] as const;

  it.each(steps)(
    "at %s (%s): both versions reach the user, each document once, now and at the next starts",
    async (when, outcome) => {
      const host = desktopHost();
      const one = savedRequest("One", "https://one.test/a");
      const two = savedRequest("Two", "https://two.test/b");
      const page = host.manager();
      const first = await page.manager.load();
      const start: WorkspaceStore = {
        ...first,
        activeWorkspaceId: "team",
        workspaces: [workspaceWith("team", "Team", [one, two])],
      };
      await page.manager.save(start);
      const stored = host.native.projects.get("team")!;
      const path = pathOf(stored, one.id);
      const theirs = stored[path]!.content.replace("https://one.test/a", "https://theirs.test/a");

      // The user saves an edit of both requests; the other program writes the first one's file.
      host.native.atStep = async (step, at) => {
        if (step !== when || (step !== "records" && at !== path)) return;
        host.native.atStep = undefined;
        await host.native.write("team", path, theirs);
      };
      const team = teamOf(start);
      const edited: Workspace = {
        ...team,
        documents: [savedAs(one, "https://mine.test/a"), savedAs(two, "https://mine.test/b")],
      };
      const failure = await page.manager.save(withTeam(start, edited)).then(
        () => null,
        (error: unknown) => error,
      );
      expect(host.native.atStep, "the other program wrote").toBeUndefined();
      expect(failure instanceof CommitRefusedError).toBe(outcome === "refused");
      if (failure instanceof CommitRefusedError) expect(failure.refused).toEqual([path]);
      // Its file is as it wrote it; the rest of the save is on disk.
      const files = host.native.projects.get("team")!;
      expect(files[path]!.content).toBe(theirs);
      expect(files[pathOf(files, two.id)]!.content).toContain("https://mine.test/b");

      // The watcher reports the file: the page shows the file's version as saved and, where the
      // save did not reach the disk, the user's text as its unsaved edits, naming the file.
      const reconciled = (await page.manager.reconcileWorkspace("team", [path], edited))!;
      const shown = only(reconciled, one.id);
      expect(shown.savedRequest!.url).toBe("https://theirs.test/a");
      if (outcome === "refused") {
        expect(shown.request.url).toBe("https://mine.test/a");
        expect(shown.changedOnDisk).toEqual({ path, replaced: ["URL"] });
      } else {
        expect(isDocumentDirty(shown)).toBe(false);
      }
      expect(only(reconciled, two.id).request.url).toBe("https://mine.test/b");

      // The window closes before anything else is saved. The next start shows the same.
      const next = teamOf(await host.manager().manager.load());
      const again = only(next, one.id);
      expect(again.savedRequest!.url).toBe("https://theirs.test/a");
      expect(again.request.url).toBe(outcome === "refused" ? "https://mine.test/a" : "https://theirs.test/a");
      if (outcome === "refused") expect(again.changedOnDisk).toEqual({ path });
      expect(only(next, two.id).request.url).toBe("https://mine.test/b");
      expect(next.documents).toHaveLength(2);

      // That start's own save holds the edits as a draft, and the host lets its text go without
      // writing the file: a third start shows the edits once more, and a choice of the file's
      // version is not undone by an old text.
      expect(host.native.kept.get("team") ?? []).toEqual([]);
      expect(host.native.projects.get("team")![path]!.content).toBe(theirs);
      const third = teamOf(await host.manager().manager.load());
      expect(only(third, one.id).request.url).toBe(
        outcome === "refused" ? "https://mine.test/a" : "https://theirs.test/a",
      );
      expect(only(third, one.id).savedRequest!.url).toBe("https://theirs.test/a");
    },
  );
});
