import { describe, expect, it, vi } from "vitest";
import * as YAML from "yaml";
import {
  settleFileChange,
  type HeaderRow,
  type Request,
  type RequestDocument,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { desktopHost, pathOf, savedRequest, workspaceWith } from "./testing";

type Plain = Record<string, unknown>;
const header = (id: string, name: string, value: string): HeaderRow => ({ id, name, value, enabled: true });

/** The request both sides start from: a GET with an Accept header and the list's empty row. */
function startingRequest(): RequestDocument {
  const document = savedRequest("Items", "https://api.test/items");
  const request: Request = {
    ...document.request,
    headers: [
      header("header-1", "Accept", "application/json"),
      { ...document.request.headers.at(-1)!, id: "header-2" },
    ],
  };
  return { ...document, request, savedRequest: request };
}

const withHeaders = (request: Request, edit: (rows: HeaderRow[]) => HeaderRow[]): Request => ({
  ...request,
  headers: [...edit(request.headers.filter((h) => h.name !== "")), ...request.headers.filter((h) => h.name === "")],
});
const fileHeaders = (file: Plain) => (file.headers ?? []) as { name: string; value: string }[];

// Each case: what is typed here and not saved, what the teammate's commit changes in the file,
// what the saved file holds after "Keep my edits" and a save, and the fields the notice names.
const cases: {
  name: string;
  mine(request: Request): Request;
  theirs(file: Plain): void;
  saved: Plain;
  replaced?: string[];
}[] = [
  {
    name: "a URL here, the method there",
    mine: (r) => ({ ...r, url: "https://api.test/mine" }),
    theirs: (f) => void (f.method = "POST"),
    saved: { url: "https://api.test/mine", method: "POST", headers: [{ name: "Accept", value: "application/json" }] },
  },
  {
    name: "the URL on both sides, a header added there",
    mine: (r) => ({ ...r, url: "https://api.test/mine" }),
    theirs: (f) => {
      f.url = "https://api.test/theirs";
      f.headers = [...fileHeaders(f), { name: "X-Team", value: "1" }];
    },
    saved: {
      url: "https://api.test/mine",
      method: "GET",
      headers: [
        { name: "Accept", value: "application/json" },
        { name: "X-Team", value: "1" },
      ],
    },
    replaced: ["URL"],
  },
  {
    name: "a header added on each side, one above the other there",
    mine: (r) => withHeaders(r, (rows) => [...rows, header("header-3", "X-Mine", "2")]),
    theirs: (f) => void (f.headers = [{ name: "X-Team", value: "1" }, ...fileHeaders(f)]),
    saved: {
      url: "https://api.test/items",
      headers: [
        { name: "X-Team", value: "1" },
        { name: "Accept", value: "application/json" },
        { name: "X-Mine", value: "2" },
      ],
    },
  },
  {
    name: "one header's value on both sides",
    mine: (r) => withHeaders(r, () => [header("header-1", "Accept", "application/xml")]),
    theirs: (f) => void (f.headers = [{ name: "Accept", value: "text/plain" }]),
    saved: { headers: [{ name: "Accept", value: "application/xml" }] },
    replaced: ["header “Accept”"],
  },
  {
    name: "a header removed here, the method there",
    mine: (r) => withHeaders(r, () => []),
    theirs: (f) => void (f.method = "PUT"),
    saved: { method: "PUT", headers: undefined },
  },
  {
    name: "a header removed there, the URL here",
    mine: (r) => ({ ...r, url: "https://api.test/mine" }),
    theirs: (f) => void delete f.headers,
    saved: { url: "https://api.test/mine", headers: undefined },
  },
];

/** The file as the teammate's commit leaves it. */
function pulled(content: string, edit: (file: Plain) => void): string {
  const file = YAML.parse(content) as Plain;
  edit(file);
  return YAML.stringify(file);
}

function expectSaved(content: string, saved: Plain) {
  const file = YAML.parse(content) as Plain;
  for (const [key, value] of Object.entries(saved)) {
    const actual =
      key === "headers" && file.headers !== undefined
        ? fileHeaders(file).map(({ name, value }) => ({ name, value }))
        : file[key];
    expect(actual, key).toEqual(value);
  }
}

describe("keeping my edits over a teammate's change of the same request", () => {
  const moments = ["at the next start", "while open"] as const;
  it.each(moments.flatMap((when) => cases.map((c) => [when, c.name, c] as const)))(
    "%s: %s",
    async (when, _name, { mine, theirs, saved, replaced }) => {
      const host = desktopHost();
      const document = startingRequest();
      const page = host.manager();
      const first = await page.manager.load();
      const store: WorkspaceStore = {
        ...first,
        activeWorkspaceId: "team",
        workspaces: [workspaceWith("team", "Team", [document])],
      };
      await page.manager.save(store);
      const files = host.native.projects.get("team")!;
      const path = pathOf(files, document.id);

      // Typed here and not saved: the draft is written, the file is not.
      const team = store.workspaces[0]!;
      const edited: Workspace = {
        ...team,
        documents: [{ ...document, request: mine(document.request) }],
      };
      await page.manager.save({ ...store, workspaces: [edited] });
      expect(host.native.projects.get("team")![path]!.content).toBe(files[path]!.content);

      await host.native.write("team", path, pulled(files[path]!.content, theirs));
      // While open, the changed file is taken in by itself: the project is not read again.
      const reads = vi.spyOn(page.manager as unknown as { readLoaded: () => unknown }, "readLoaded");
      const shown =
        when === "while open"
          ? (await page.manager.reconcileWorkspace("team", [path], edited))!
          : (await host.manager().manager.load()).workspaces.find((w) => w.id === "team")!;
      const conflict = shown.documents.find((d) => d.id === document.id)!;
      // The notice names the file and, before the choice, the file's changes the edits replace.
      expect(conflict.changedOnDisk).toEqual({ path, ...(replaced ? { replaced } : {}) });
      expect(reads).not.toHaveBeenCalled();

      const kept = settleFileChange(shown, document.id, "keep");
      const after = when === "while open" ? page : host.manager();
      if (when !== "while open") await after.manager.load();
      const doc = kept.documents.find((d) => d.id === document.id) as RequestDocument;
      await after.manager.save({
        ...store,
        workspaces: [{ ...kept, documents: [{ ...doc, savedRequest: doc.request }] }],
      });
      expectSaved(host.native.projects.get("team")![path]!.content, saved);
    },
  );
});
