import { describe, expect, it } from "vitest";
import type { RequestDocument, Workspace, WorkspaceStore } from "@/model/workspace";
import { desktopHost, renameDocument, savedRequest, workspaceWith } from "./testing";

/** Files as another program writes them: valid, in a form of its own ("ID" is the request's id). */
const FORMS: Record<string, { path: "manifest" | "request"; text: string }> = {
  "another key order": {
    path: "request",
    text: "yorl: 1\nkind: http\nname: One\nid: ID\nmethod: GET\nurl: https://one.test/a\nauth:\n  type: none\n",
  },
  "a comment and blank lines": {
    path: "request",
    text: "# kept by hand\nyorl: 1\nid: ID   # the request\n\nname: One\nurl: https://one.test/a\nmethod: GET\nauth:\n  type: none\nkind: http\n",
  },
  "empty optional fields": {
    path: "request",
    text: 'yorl: 1\nid: ID\nname: One\ndescription: ""\nurl: https://one.test/a\nmethod: GET\ndocumentation: ""\nheaders: []\nauth:\n  type: none\nkind: http\n',
  },
  "a manifest with empty optional fields in another order": {
    path: "manifest",
    text: 'yorl: 1\nworkspace:\n  name: Team\n  id: team\n  description: ""\n  variables: []\n  headers: []\n',
  },
};

const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const withTeam = (store: WorkspaceStore, team: Workspace): WorkspaceStore => ({
  ...store,
  workspaces: store.workspaces.map((w) => (w.id === "team" ? team : w)),
});

/** A project of two requests whose file `form` is as another program wrote it, with no local records. */
async function writtenElsewhere(form: (typeof FORMS)[string]) {
  const host = desktopHost();
  const one = savedRequest("One", "https://one.test/a");
  const two = savedRequest("Two", "https://two.test/b");
  const { manager } = host.manager();
  const loaded = await manager.load();
  await manager.save({ ...loaded, activeWorkspaceId: "team", workspaces: [workspaceWith("team", "Team", [one, two])] });
  const files = host.native.projects.get("team")!;
  const path =
    form.path === "manifest"
      ? "yorl.yaml"
      : Object.keys(files).find((p) => p.startsWith("documents/") && p.includes(one.id))!;
  const text = form.text.replace("ID", one.id);
  await host.native.write("team", path, text);
  host.native.records.delete("team");
  return { host, one, two, path, text };
}

describe("files another program wrote", () => {
  it.each(Object.keys(FORMS))(
    "in %s keep their bytes through a start, an edit of another document and a second start",
    async (form) => {
      const { host, two, path, text } = await writtenElsewhere(FORMS[form]!);
      const bytes = () => host.native.projects.get("team")![path]!.content;

      const page = host.manager();
      const loaded = await page.manager.load();
      expect(bytes()).toBe(text);
      await page.manager.save(loaded);
      expect(bytes()).toBe(text);

      // The other request is renamed: its file is written, this one is not.
      const renamed = renameDocument(teamOf(loaded), two.id, "Two renamed");
      await page.manager.save(withTeam(loaded, renamed));
      expect(bytes()).toBe(text);
      expect(Object.values(host.native.projects.get("team")!).some((f) => f.content.includes("Two renamed"))).toBe(
        true,
      );

      const again = await host.manager().manager.load();
      expect(bytes()).toBe(text);
      expect(
        teamOf(again)
          .documents.map((d) => d.name)
          .sort(),
      ).toEqual(["One", "Two renamed"]);
    },
  );

  it("is written once the user changes that document", async () => {
    const { host, one, path, text } = await writtenElsewhere(FORMS["empty optional fields"]!);
    const page = host.manager();
    const loaded = await page.manager.load();
    const team = teamOf(loaded);
    const edited = {
      ...team,
      documents: team.documents.map((d) => {
        if (d.id !== one.id) return d;
        const request = { ...(d as RequestDocument).request, url: "https://one.test/edited" };
        return { ...(d as RequestDocument), request, savedRequest: request };
      }),
    };
    await page.manager.save(withTeam(loaded, edited));
    const written = host.native.projects.get("team")![path]!.content;
    expect(written).not.toBe(text);
    expect(written).toContain("https://one.test/edited");
  });

  it("that arrive while the project is open stay as written, beside a local edit the merge keeps", async () => {
    const { host, one, two, path } = await writtenElsewhere(FORMS["another key order"]!);
    const page = host.manager();
    const loaded = await page.manager.load();
    await page.manager.save(loaded);
    // Another program rewrites the first request's file in its own form; the user renamed the second.
    const outside = FORMS["empty optional fields"]!.text.replace("ID", one.id).replace(
      "name: One",
      "name: One outside",
    );
    await host.native.write("team", path, outside);
    const local = renameDocument(teamOf(loaded), two.id, "Two local");
    const reconciled = await page.manager.reconcileWorkspace("team", [path], local);
    expect(reconciled!.documents.map((d) => d.name).sort()).toEqual(["One outside", "Two local"]);
    await page.manager.save(withTeam(loaded, reconciled!));
    expect(host.native.projects.get("team")![path]!.content).toBe(outside);
    expect(Object.values(host.native.projects.get("team")!).some((f) => f.content.includes("Two local"))).toBe(true);
  });
});
