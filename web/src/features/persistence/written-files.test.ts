// Opening a project another program wrote, and typing into it, writes no file: a file is written
// once the user saved a change to its document or folder.
import { describe, expect, it } from "vitest";
import { createHttpDocument, type RequestDocument, type Workspace, type WorkspaceStore } from "@/model/workspace";
import { desktopHost, recordCommits } from "./testing";

const MANIFEST = "yorl: 1\nworkspace:\n  id: team\n  name: Team\n";
/** A request kept in a folder that is a bare directory, its query in `params`, with a comment. */
const SEARCH_PATH = "documents/api/v1/search.yaml";
const SEARCH =
  "# kept by hand\nyorl: 1\nid: search\nname: Search\nurl: https://api.test/search\nmethod: GET\nparams:\n  - name: q\n    value: one\nkind: http\n";
const ROOT_PATH = "documents/ping.yaml";
const ROOT = "yorl: 1\nkind: http\nname: Ping\nid: ping\nmethod: GET\nurl: https://api.test/ping\n";
const FOLDERS = ["documents/api/.yorl-folder.yaml", "documents/api/v1/.yorl-folder.yaml"];

async function openedElsewhere() {
  const host = desktopHost();
  await host.native.write("team", "yorl.yaml", MANIFEST);
  await host.native.write("team", SEARCH_PATH, SEARCH);
  await host.native.write("team", ROOT_PATH, ROOT);
  host.native.migrated = true;
  const { commits, backend } = recordCommits(host);
  const { manager } = host.manager(backend);
  const loaded = await manager.load();
  return { host, commits, manager, loaded };
}

const filesOf = (host: ReturnType<typeof desktopHost>) =>
  Object.fromEntries(Object.entries(host.native.projects.get("team")!).map(([path, file]) => [path, file.content]));
const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const requestOf = (workspace: Workspace, id: string) => workspace.documents.find((d) => d.id === id) as RequestDocument;
const withDocuments = (
  store: WorkspaceStore,
  change: (documents: Workspace["documents"]) => Workspace["documents"],
) => ({
  ...store,
  workspaces: store.workspaces.map((w) => (w.id === "team" ? { ...w, documents: change(w.documents) } : w)),
});
const replaced = (store: WorkspaceStore, document: RequestDocument) =>
  withDocuments(store, (documents) => documents.map((d) => (d.id === document.id ? document : d)));
const typed = (document: RequestDocument, text: string): RequestDocument => ({
  ...document,
  request: { ...document.request, url: document.request.url + text },
});
const savedAs = (document: RequestDocument): RequestDocument => ({ ...document, savedRequest: document.request });

describe("a project another program wrote", () => {
  it("is opened, typed into and reopened without a file written", async () => {
    const first = await openedElsewhere();
    const before = filesOf(first.host);
    expect(first.commits).toEqual([]);

    // Typing writes the draft's records alone, however often the workbench saves meanwhile.
    let store = first.loaded;
    for (const text of ["/", "x"]) {
      store = replaced(store, typed(requestOf(teamOf(store), "search"), text));
      await first.manager.save(store);
    }
    expect(filesOf(first.host)).toEqual(before);
    expect(first.commits.flatMap((c) => c.files)).toEqual([]);
    expect(first.commits.flatMap((c) => c.records)).toContain("drafts/search");

    // The next start takes the draft over the file as it is, and writes nothing either.
    const { commits, backend } = recordCommits(first.host);
    const second = first.host.manager(backend);
    const again = await second.manager.load();
    const search = requestOf(teamOf(again), "search");
    expect(search.request.url).toBe("https://api.test/search?q=one/x");
    expect(search.savedRequest?.url).toBe("https://api.test/search?q=one");
    const more = replaced(again, typed(search, "y"));
    await second.manager.save(more);
    expect(commits.flatMap((c) => c.files)).toEqual([]);
    expect(filesOf(first.host)).toEqual(before);
  });

  // What each act of the user writes: the document's file, and the folder files of the bare
  // directories it lies in once a document in them is written.
  const ACTS: Array<{ act: string; change: (store: WorkspaceStore) => WorkspaceStore; files: string[] }> = [
    {
      act: "saving the typed request",
      change: (store) => replaced(store, savedAs(typed(requestOf(teamOf(store), "search"), "/x"))),
      files: [SEARCH_PATH, ...FOLDERS],
    },
    {
      act: "renaming the request in the folder",
      change: (store) => replaced(store, { ...requestOf(teamOf(store), "search"), name: "Find" }),
      files: [SEARCH_PATH, ...FOLDERS],
    },
    {
      act: "saving the request outside the folder",
      change: (store) => replaced(store, savedAs(typed(requestOf(teamOf(store), "ping"), "/x"))),
      files: [ROOT_PATH],
    },
    {
      act: "adding a request to the inner folder",
      change: (store) =>
        withDocuments(store, (documents) => {
          const folderId = requestOf(teamOf(store), "search").folderId;
          const fresh = createHttpDocument();
          return [
            ...documents,
            { ...fresh, id: "added", name: "Added", saved: true, folderId, savedRequest: fresh.request },
          ];
        }),
      files: ["documents/api/v1/added-added.yaml", ...FOLDERS],
    },
    {
      act: "deleting the request in the folder",
      change: (store) => withDocuments(store, (documents) => documents.filter((d) => d.id !== "search")),
      files: [SEARCH_PATH, ...FOLDERS],
    },
  ];

  it.each(ACTS)("writes what $act changes", async ({ change, files }) => {
    const { host, commits, manager, loaded } = await openedElsewhere();
    const before = filesOf(host);
    await manager.save(change(loaded));
    expect(commits.flatMap((c) => c.files).sort()).toEqual([...files].sort());
    const after = filesOf(host);
    for (const [path, text] of Object.entries(before)) if (!files.includes(path)) expect(after[path]).toBe(text);

    // What was written reads back as the same project, its folders by the ids they had.
    const reread = teamOf(await host.manager().manager.load());
    expect(reread.extraResources?.filter((r) => r.kind === "folder").map((r) => [r.id, r.name])).toEqual(
      teamOf(loaded)
        .extraResources?.filter((r) => r.kind === "folder")
        .map((r) => [r.id, r.name]),
    );
  });
});
