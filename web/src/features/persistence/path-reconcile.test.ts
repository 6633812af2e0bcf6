import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RequestDocument, Workspace, WorkspaceStore } from "@/model/workspace";
import { desktopHost, recordCommits, workspaceWith } from "./testing";

// A project as another program leaves it: requests at the root, in a folder with a folder file
// ("alpha"), in one made for its directory ("beta", and "solo" with one request), and a folder
// ("gone") that a change deletes with its requests.
const request = (id: string, name: string) =>
  `${JSON.stringify({ yorl: 1, id, kind: "http", name, method: "GET", url: `https://api.test/${id}` }, null, 2)}\n`;
const folder = (id: string, name: string) => `yorl: 1\nid: ${id}\nkind: folder\nname: ${name}\n`;
const FILES: Record<string, string> = {
  "documents/root-1.yaml": request("root-1", "Root 1"),
  "documents/root-2.yaml": request("root-2", "Root 2"),
  "documents/alpha/.yorl-folder.yaml": folder("alpha", "alpha"),
  "documents/alpha/a-1.yaml": request("a-1", "A 1"),
  "documents/alpha/a-2.yaml": request("a-2", "A 2"),
  "documents/alpha/a-3.yaml": request("a-3", "A 3"),
  "documents/beta/b-1.yaml": request("b-1", "B 1"),
  "documents/beta/b-2.yaml": request("b-2", "B 2"),
  "documents/solo/s-1.yaml": request("s-1", "S 1"),
  "documents/gone/.yorl-folder.yaml": folder("gone", "gone"),
  "documents/gone/g-1.yaml": request("g-1", "G 1"),
  "documents/gone/g-2.yaml": request("g-2", "G 2"),
};

type Change = [path: string, content: string | null];
const renamed = (id: string, name: string) => request(id, name);
const urlOf = (id: string, url: string) => request(id, id.toUpperCase()).replace(/"url": "[^"]*"/, `"url": "${url}"`);

/**
 * Path-level changes as a pull makes them, each taken in path by path (`byPath`) or, where that
 * cannot tell what the whole reading makes, by reading the project again; `draft` holds the
 * requests with an unsaved URL before the change.
 */
const CHANGES: Array<{ change: string; paths: Change[]; draft?: string[]; byPath: boolean }> = [
  { change: "an edit in place", paths: [["documents/root-1.yaml", renamed("root-1", "Root one")]], byPath: true },
  { change: "a file added to a folder", paths: [["documents/alpha/a-0.yaml", request("a-0", "A 0")]], byPath: true },
  {
    change: "a file added to a folder made for its directory, and one at the root",
    paths: [
      ["documents/beta/b-0.yaml", request("b-0", "B 0")],
      ["documents/root-3.yaml", request("root-3", "Root 3")],
    ],
    byPath: true,
  },
  { change: "a file deleted", paths: [["documents/alpha/a-2.yaml", null]], byPath: true },
  {
    change: "a rename in its folder",
    paths: [
      ["documents/alpha/a-3.yaml", null],
      ["documents/alpha/0-first.yaml", renamed("a-3", "First now")],
    ],
    byPath: true,
  },
  {
    change: "a move to another folder",
    paths: [
      ["documents/alpha/a-1.yaml", null],
      ["documents/beta/a-1.yaml", request("a-1", "A 1")],
    ],
    byPath: true,
  },
  {
    change: "a move to the root",
    paths: [
      ["documents/beta/b-2.yaml", null],
      ["documents/b-2.yaml", request("b-2", "B 2")],
    ],
    byPath: true,
  },
  {
    change: "a change under an unsaved edit",
    paths: [["documents/alpha/a-2.yaml", urlOf("a-2", "https://theirs.test/")]],
    draft: ["a-2"],
    byPath: true,
  },
  {
    change: "a rename plus an edit",
    paths: [
      ["documents/alpha/a-1.yaml", null],
      ["documents/alpha/z-last.yaml", renamed("a-1", "Last now")],
      ["documents/root-2.yaml", urlOf("root-2", "https://edited.test/")],
    ],
    byPath: true,
  },
  {
    change: "a delete of a folder with its documents",
    paths: [
      ["documents/gone/.yorl-folder.yaml", null],
      ["documents/gone/g-1.yaml", null],
      ["documents/gone/g-2.yaml", null],
    ],
    byPath: true,
  },
  {
    change: "a file moved under a document with an unsaved edit",
    paths: [
      ["documents/beta/b-1.yaml", null],
      ["documents/alpha/b-1.yaml", urlOf("b-1", "https://moved.test/")],
    ],
    draft: ["b-1", "root-1"],
    byPath: true,
  },
  {
    change: "a file taking the path of one deleted, with another id, and an add",
    paths: [
      ["documents/root-2.yaml", request("root-9", "Root 9")],
      ["documents/alpha/a-9.yaml", request("a-9", "A 9")],
    ],
    byPath: true,
  },
  {
    change: "the manifest",
    paths: [["yorl.yaml", "yorl: 1\nid: team\nname: Team renamed\n"]],
    byPath: false,
  },
  { change: "a file in a new directory", paths: [["documents/new/n-1.yaml", request("n-1", "N 1")]], byPath: false },
  {
    change: "the last file of a folder made for its directory moved out",
    paths: [
      ["documents/solo/s-1.yaml", null],
      ["documents/s-1.yaml", request("s-1", "S 1")],
    ],
    byPath: false,
  },
  { change: "a folder file alone deleted", paths: [["documents/alpha/.yorl-folder.yaml", null]], byPath: false },
  {
    change: "a file deleted under an unsaved edit",
    paths: [["documents/root-1.yaml", null]],
    draft: ["root-1"],
    byPath: false,
  },
  {
    change: "a file with the id of another that stays",
    paths: [["documents/alpha/dup.yaml", request("b-1", "B 1 again")]],
    byPath: false,
  },
];

/** Documents and workspace as data, without the multipart boundary each assembly draws at random. */
const sameData = (value: unknown) => JSON.parse(JSON.stringify(value).replace(/"boundary":"[^"]*"/g, '"boundary":""'));
const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const withTeam = (store: WorkspaceStore, team: Workspace): WorkspaceStore => ({
  ...store,
  workspaces: store.workspaces.map((w) => (w.id === "team" ? team : w)),
});
const settle = (promise: Promise<Workspace | null>) =>
  promise.then(
    (workspace) => ({ workspace: sameData(workspace) as unknown }),
    (error: unknown) => ({ failed: error instanceof Error ? error.message : String(error) }),
  );

/** A host holding the project above, and a page on it with the given requests' URLs edited and the edits saved as drafts. */
async function opened(draft: readonly string[]) {
  const host = desktopHost();
  const first = host.manager();
  const empty = await first.manager.load();
  await first.manager.save({ ...empty, activeWorkspaceId: "team", workspaces: [workspaceWith("team", "Team", [])] });
  for (const [path, text] of Object.entries(FILES)) await host.native.write("team", path, text);
  const quick = recordCommits(host);
  const page = host.manager(quick.backend);
  const loaded = await page.manager.load();
  const team = teamOf(loaded);
  const edited: Workspace = {
    ...team,
    documents: team.documents.map((d) =>
      draft.includes(d.id) ? { ...d, request: { ...(d as RequestDocument).request, url: "https://mine.test/" } } : d,
    ),
  };
  const store = withTeam(loaded, edited);
  await page.manager.save(store);
  quick.commits.length = 0;
  return { host, page, store, team: edited, commits: quick.commits };
}

describe("an outside change taken in path by path", () => {
  // A document read from a file without records is dated when it is assembled: one clock for all.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-01-02T03:04:05Z"));
  });
  afterEach(() => vi.useRealTimers());

  it.each(CHANGES)("makes of $change what reading the whole project makes", async ({ paths, draft = [], byPath }) => {
    const { host, page, store, team, commits } = await opened(draft);
    // The whole reading, by another page over the same files and records.
    const whole = host.manager();
    const wholeTeam = teamOf(await whole.manager.load());
    expect(sameData(wholeTeam)).toEqual(sameData(team));

    for (const [path, content] of paths) await host.native.write("team", path, content);
    const reads = vi.spyOn(page.manager as unknown as { readLoaded: () => unknown }, "readLoaded");
    let taken: Workspace | null = null;
    const quick = await settle(
      page.manager
        .reconcileWorkspace(
          "team",
          paths.map(([path]) => path),
          team,
        )
        .then((workspace) => (taken = workspace)),
    );
    const full = await settle(whole.manager.reconcileWorkspace("team", ["*"], wholeTeam));
    expect(quick).toEqual(full);
    expect(reads.mock.calls.length > 0, "the whole project read").toBe(!byPath);
    if (!taken || !byPath) return;
    const reconciled: Workspace = taken;

    // Only what the change touched is a new value; every other document is the workbench's own.
    const touched = new Set(
      paths.flatMap(([path]) => [
        path
          .split("/")
          .at(-1)!
          .replace(/\.yaml$/, ""),
      ]),
    );
    for (const document of reconciled.documents) {
      const before = team.documents.find((d) => d.id === document.id);
      if (before && !draft.includes(document.id) && ![...touched].some((t) => t.includes(document.id)))
        expect(document, document.id).toBe(before);
    }

    // Saved, it writes no file back; a start after it shows what the change made, and so does
    // the whole reading of that start's files.
    await page.manager.save(withTeam(store, reconciled));
    expect(commits.flatMap((c) => c.files)).toEqual([]);
    const next = teamOf(await host.manager().manager.load());
    expect(sameData(next.documents)).toEqual(sameData(reconciled.documents));
  });
});
