// A secret an import wrote before imports bound theirs has only this machine's records of what it
// last saved to say which resource and slot it is for: a file that names it anywhere else, or one
// the records cannot place, sends nothing.
import { describe, expect, it } from "vitest";
import { originDestination, secretFor } from "@/engine";
import type { AuthRecord } from "@/model/auth-defaults";
import type { RequestDocument, WorkspaceStore } from "@/model/workspace";
import { confirmSecretDestination } from "@/features/workbench";
import { desktopHost, pathOf, savedRequest, workspaceWith } from "./testing";

const IMPORTED = "yorl/team/imports/postman/secret-abc";
const URL_OF = "https://api.test/orders";

/** A request whose bearer token an import kept under `reference`, as imports wrote it: unbound. */
function importedBearer(name: string, reference: string, token: string): RequestDocument {
  const document = savedRequest(name, URL_OF);
  const request = {
    ...document.request,
    auth: {
      ...document.request.auth,
      type: "bearer" as const,
      bearer: { token, prefix: "Bearer" },
      secretRefs: { bearer: reference },
    },
  };
  return { ...document, request, savedRequest: request };
}

const authOf = (store: WorkspaceStore, id: string): AuthRecord =>
  (store.workspaces.find((w) => w.id === "team")!.documents.find((d) => d.id === id) as RequestDocument).request.auth;

const answer = (auth: AuthRecord, slot: "bearer" | "password") => secretFor(auth, slot, originDestination(URL_OF));

/** A first page saves `documents`; `change` then acts on the folder and records while Yorl is closed. */
async function started(
  documents: RequestDocument[],
  change: (host: ReturnType<typeof desktopHost>) => Promise<void> | void = () => {},
) {
  const host = desktopHost();
  const first = host.manager();
  const empty = await first.manager.load();
  await first.manager.save({
    ...empty,
    activeWorkspaceId: "team",
    workspaces: [workspaceWith("team", "Team", documents)],
  });
  await change(host);
  const page = host.manager();
  return { host, page, store: await page.manager.load() };
}

async function editFile(host: ReturnType<typeof desktopHost>, id: string, edit: (text: string) => string) {
  const files = host.native.projects.get("team")!;
  const path = pathOf(files, id);
  await host.native.write("team", path, edit(files[path]!.content));
}

const dropSession = (host: ReturnType<typeof desktopHost>, id: string) =>
  void host.native.records.set(
    "team",
    host.native.records.get("team")!.filter((r) => !(r.table === "document_session_state" && r.id === id)),
  );

describe("a secret an import wrote before imports bound theirs", () => {
  const owner = importedBearer("Orders", IMPORTED, "imported-t0ken");
  const other = importedBearer("Other", "yorl/team/requests/other/saved/bearer", "own-token");

  it.each<[string, RequestDocument[], (host: ReturnType<typeof desktopHost>) => Promise<void> | void, string, RegExp]>([
    [
      "named by the request and slot the records name it in, as a secret with no destination yet",
      [owner, other],
      () => {},
      owner.id,
      /was saved for no destination yet; it would now go to “https:\/\/api\.test”/,
    ],
    [
      "named by another request's file",
      [owner, other],
      (host) => editFile(host, other.id, (text) => text.replace(/ref: \S+/, `ref: ${IMPORTED}`)),
      other.id,
      /saved as the bearer token of another resource \(requests\/.*\)\. Nothing was sent/,
    ],
    [
      "named by its own request in another slot",
      [owner, other],
      (host) =>
        editFile(host, owner.id, (text) =>
          text.replace(
            /type: bearer[\s\S]*?prefix: Bearer/,
            `type: basic\n  username: u\n  password:\n    kind: secret\n    ref: ${IMPORTED}`,
          ),
        ),
      owner.id,
      /saved as the bearer token of “Orders”\. Nothing was sent/,
    ],
    [
      "that no record names",
      [owner, other],
      (host) => dropSession(host, owner.id),
      owner.id,
      /whose owner is unknown.*Nothing was sent: enter the bearer token again in “Orders”/,
    ],
    [
      "that the records name in two requests",
      [owner, importedBearer("Copy", IMPORTED, "imported-t0ken")],
      () => {},
      owner.id,
      /whose owner is unknown/,
    ],
  ])("%s", async (_, documents, change, asked, expected) => {
    const { store } = await started(documents, change);
    const auth = authOf(store, asked);
    const slot = auth.type === "basic" ? "password" : "bearer";
    const result = answer(auth, slot);
    expect(result.refused ?? result.value).toMatch(expected);
    // No record holds the secret where it is refused, and none but its own request ever does.
    const holders = store.workspaces
      .find((w) => w.id === "team")!
      .documents.filter(
        (d) =>
          "request" in d && [d.request.auth.bearer.token, d.request.auth.basic.password].includes("imported-t0ken"),
      )
      .map((d) => d.id);
    if (result.refused !== undefined && result.confirm === undefined) expect(holders).not.toContain(asked);
    expect(holders.filter((id) => id !== owner.id)).toEqual([]);
  });

  it("is bound at the first start, so neither a file changed later nor the records written since move it", async () => {
    const { host, page, store: read } = await started([owner, other]);
    // Bound to its request with no destination yet, it goes once the user confirms one.
    const asked = answer(authOf(read, owner.id), "bearer");
    expect(asked.refused).toMatch(/saved for no destination yet/);
    const store = {
      ...read,
      workspaces: read.workspaces.map((w) => (w.id === "team" ? confirmSecretDestination(w, asked.confirm!) : w)),
    };
    expect(answer(authOf(store, owner.id), "bearer")).toEqual({ value: "imported-t0ken" });
    // The records the next save writes name what the files name; a file naming the secret for
    // another request, changed after that start, is still refused.
    await page.manager.save(store);
    await editFile(host, other.id, (text) => text.replace(/ref: \S+/, `ref: ${IMPORTED}`));
    const later = await host.manager().manager.load();
    expect(answer(authOf(later, other.id), "bearer").refused).toMatch(/another resource/);
    expect(answer(authOf(later, owner.id), "bearer")).toEqual({ value: "imported-t0ken" });
  });

  it("left unbound at the first start stays refused, though the records saved since name one request", async () => {
    const { host, page, store } = await started([owner, other], (h) => dropSession(h, owner.id));
    expect(answer(authOf(store, owner.id), "bearer").refused).toMatch(/owner is unknown/);
    // A save of that start writes the request's record with the reference its file names.
    await page.manager.save({
      ...store,
      workspaces: store.workspaces.map((w) =>
        w.id === "team"
          ? { ...w, documents: w.documents.map((d) => (d.id === owner.id ? { ...d, name: "Orders (renamed)" } : d)) }
          : w,
      ),
    });
    expect(host.native.records.get("team")!.some((r) => JSON.stringify(r.value).includes(IMPORTED))).toBe(true);
    const later = await host.manager().manager.load();
    expect(answer(authOf(later, owner.id), "bearer").refused).toMatch(/owner is unknown/);
  });
});
