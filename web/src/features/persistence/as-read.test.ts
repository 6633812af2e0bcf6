// A load takes each request as it was read (its file and its stored session) without mapping it
// again; these cases show that nothing it read is lost or left unwritten because of that.
import { describe, expect, it } from "vitest";
import {
  createGraphqlDocument,
  createSchemaConnectionDocument,
  isDocumentDirty,
  type RequestDocument,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { desktopHost, pathOf, recordCommits, renameDocument, savedRequest, workspaceWith } from "./testing";

const withDocument = (store: WorkspaceStore, id: string, change: (d: RequestDocument) => RequestDocument) => ({
  ...store,
  workspaces: store.workspaces.map((w) =>
    w.id === "team" ? { ...w, documents: w.documents.map((d) => (d.id === id ? change(d as RequestDocument) : d)) } : w,
  ),
});

const team = (store: WorkspaceStore): Workspace => store.workspaces.find((w) => w.id === "team")!;
const documentOf = (store: WorkspaceStore, id: string) =>
  team(store).documents.find((d) => d.id === id) as RequestDocument;
const storedKeys = (host: ReturnType<typeof desktopHost>) =>
  (host.native.records.get("team") ?? []).map((r) => `${r.table}/${r.id}`).sort();

describe("requests a load takes as read", () => {
  it("keep every stored record and file, and each is written again only once its document changes", async () => {
    const host = desktopHost();
    const plain = savedRequest("Plain", "https://api.test/plain");
    const laidOut = savedRequest("Laid out", "https://api.test/laid-out");
    const withToken = savedRequest("With token", "https://api.test/token");
    withToken.request = {
      ...withToken.request,
      auth: { ...withToken.request.auth, type: "bearer", bearer: { token: "token-1", prefix: "Bearer" } },
    };
    withToken.savedRequest = withToken.request;
    const edited = savedRequest("Edited", "https://api.test/edited");
    edited.request = { ...edited.request, url: "https://api.test/edited-not-saved" };
    const connection = { ...createSchemaConnectionDocument(), saved: true, endpoint: "https://api.test/graphql" };
    const graphql = createGraphqlDocument();
    const boundRequest = {
      ...graphql.request,
      url: connection.endpoint,
      graphql: { ...graphql.request.graphql!, query: "{ me }", schemaId: connection.id },
    };
    const bound = { ...graphql, name: "Bound", saved: true, request: boundRequest, savedRequest: boundRequest };
    const first = host.manager();
    const empty = await first.manager.load();
    await first.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [
        {
          ...workspaceWith("team", "Team", [plain, laidOut, withToken, edited, bound]),
          documents: [plain, laidOut, withToken, edited, bound, connection],
        },
      ],
    });
    // A start after the first takes in what the file names of the token (its secret's reference)
    // into the cached editor once; from then on the stored records are what a load reads.
    await host.manager().manager.load();
    const keys = storedKeys(host);
    const files = structuredClone(host.native.projects.get("team"));
    expect(keys).toEqual(expect.arrayContaining([`drafts/${edited.id}`, `document_session_state/${plain.id}`]));

    // A new page: its load writes nothing.
    const { commits, backend } = recordCommits(host);
    const page = host.manager(backend);
    const loaded = await page.manager.load();
    expect(commits).toEqual([]);
    expect(documentOf(loaded, withToken.id).request.auth.bearer.token).toBe("token-1");
    expect(documentOf(loaded, edited.id).request.url).toBe("https://api.test/edited-not-saved");
    // A request read as saved holds its editor and its saved form as one object, not two copies
    // of every request; the one with unsaved edits holds both.
    const plainLoaded = documentOf(loaded, plain.id);
    expect(plainLoaded.savedRequest).toBe(plainLoaded.request);
    expect(isDocumentDirty(plainLoaded)).toBe(false);
    const boundLoaded = documentOf(loaded, bound.id);
    expect(boundLoaded.request.graphql?.schemaId).toBe(connection.id);
    expect(boundLoaded.savedRequest).toBe(boundLoaded.request);
    expect(documentOf(loaded, edited.id).savedRequest?.url).toBe("https://api.test/edited");
    expect(isDocumentDirty(documentOf(loaded, edited.id))).toBe(true);

    // A change of one request's layout writes its session record, and nothing else.
    const relaid = withDocument(loaded, laidOut.id, (d) => ({ ...d, ui: { ...d.ui, requestSection: "headers" } }));
    await page.manager.save(relaid);
    expect(commits).toEqual([{ files: [], records: [`document_session_state/${laidOut.id}`] }]);

    // A rename writes that request's file and its session; every other record stays stored.
    const renamed = {
      ...relaid,
      workspaces: relaid.workspaces.map((w) => (w.id === "team" ? renameDocument(w, plain.id, "Renamed") : w)),
    };
    await page.manager.save(renamed);
    expect(commits[1]!.files).toEqual([pathOf(files!, plain.id)]);
    expect(commits[1]!.records).toEqual([`document_session_state/${plain.id}`]);
    expect(storedKeys(host)).toEqual(keys);
    for (const id of [laidOut.id, withToken.id, edited.id]) {
      const path = pathOf(files!, id);
      expect(host.native.projects.get("team")![path]).toEqual(files![path]);
    }

    // The next start has every change and everything it did not touch.
    const again = await host.manager().manager.load();
    expect(documentOf(again, plain.id).name).toBe("Renamed");
    expect(documentOf(again, laidOut.id).ui.requestSection).toBe("headers");
    expect(documentOf(again, withToken.id).request.auth.bearer.token).toBe("token-1");
    expect(documentOf(again, edited.id).request.url).toBe("https://api.test/edited-not-saved");
    expect(documentOf(again, edited.id).savedRequest?.url).toBe("https://api.test/edited");
  });

  it("of a folder another program wrote write nothing at load, and a request's session once it changes", async () => {
    const host = desktopHost();
    const documents = ["One", "Two", "Three"].map((name) => savedRequest(name, `https://api.test/${name}`));
    const first = host.manager();
    const empty = await first.manager.load();
    await first.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [workspaceWith("team", "Team", documents)],
    });
    host.native.records.delete("team");

    const { commits, backend } = recordCommits(host);
    const page = host.manager(backend);
    const loaded = await page.manager.load();
    expect(commits).toEqual([]);
    const target = documents[1]!;
    await page.manager.save(
      withDocument(loaded, target.id, (d) => ({ ...d, ui: { ...d.ui, requestSection: "body" } })),
    );
    expect(commits).toEqual([{ files: [], records: [`document_session_state/${target.id}`] }]);
    const again = await host.manager().manager.load();
    expect(documentOf(again, target.id).ui.requestSection).toBe("body");
  });

  it("are not those of an import: its first save writes every request's session, so its times outlast a start", async () => {
    const host = desktopHost();
    const documents = ["One", "Two"].map((name) => savedRequest(name, `https://api.test/${name}`));
    const source = host.manager();
    const empty = await source.manager.load();
    await source.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [workspaceWith("team", "Team", documents)],
    });
    const { project } = source.manager.readProject(await host.backend().loadWorkspace("team"));
    const imported = { ...project, workspace: { ...project.workspace, id: "imported", name: "Imported" } };

    const { commits, backend } = recordCommits(host);
    const page = host.manager(backend);
    await page.manager.load();
    const workspace = await page.manager.saveProject(imported);
    const written = commits.flatMap((c) => c.records);
    for (const document of documents) expect(written).toContain(`document_session_state/${document.id}`);
    const again = await host.manager().manager.load();
    const reloaded = again.workspaces.find((w) => w.id === "imported")!;
    expect(reloaded.documents.map((d) => d.createdAt)).toEqual(workspace.documents.map((d) => d.createdAt));
  });
});
