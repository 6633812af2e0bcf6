import { describe, expect, it } from "vitest";
import { CommandError } from "@/lib/errors";
import type { RequestDocument, Workspace, WorkspaceStore } from "@/model/workspace";
import { DesktopPersistenceBackend } from "./desktop-backend";
import { desktopHost, savedRequest, workspaceWith } from "./testing";

const MIB = 1024 * 1024;

/** A saved request whose text body is about `mib` MiB, tagged so that its version can be told. */
function request(name: string, mib: number, tag: string): RequestDocument {
  const document = savedRequest(name, `https://large.test/${name}`);
  const text = `${tag}\n${"x".repeat(mib * MIB)}`;
  const body = { ...document.request.body, type: "text" as const, text };
  const changed = { ...document.request, body };
  return { ...document, request: changed, savedRequest: changed };
}

function retag(document: RequestDocument, tag: string): RequestDocument {
  const text = `${tag}\n${document.request.body.text.slice(document.request.body.text.indexOf("\n") + 1)}`;
  const changed = { ...document.request, body: { ...document.request.body, text } };
  return { ...document, request: changed, savedRequest: changed };
}

const teamOf = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
const tagOf = (document: RequestDocument) =>
  document.request.body.text.slice(0, document.request.body.text.indexOf("\n"));

/** Each document by id with the tag of its body, as a load gives them. */
function versions(workspace: Workspace): Record<string, string> {
  const out: Record<string, string> = {};
  for (const document of workspace.documents as RequestDocument[]) {
    expect(out[document.id], `one document for ${document.id}`).toBeUndefined();
    out[document.id] = tagOf(document);
  }
  return out;
}

describe("a save cut into several commits", () => {
  // Two bodies of 16 MiB do not fit one commit: the save edits both, deletes a third request
  // and adds a fourth, so that its commits carry writes, a deletion and a creation.
  const points = ["before", "after"] as const;
  const cuts = [1, 2, 3].flatMap((call) => points.map((point) => [call, point] as const));

  it.each(cuts)(
    "is wholly before or wholly after it when the window goes at commit %i, %s it lands",
    async (cut, point) => {
      const host = desktopHost();
      const first = host.manager();
      const loaded = await first.manager.load();
      const a = request("A", 16, "a1");
      const b = request("B", 16, "b1");
      const gone = request("Gone", 0, "g1");
      await first.manager.save({
        ...loaded,
        activeWorkspaceId: "team",
        workspaces: [workspaceWith("team", "Team", [a, b, gone])],
      });
      const before = versions(teamOf(await host.manager().manager.load()));

      // A page whose window closes at the chosen call: no later call is made, and no answer arrives.
      let calls = 0;
      let cutShort = false;
      let landedLast = false;
      let armed = false;
      const invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
        if (command !== "commit_project" || cutShort || !armed) return host.native.invoke<T>(command, args);
        calls += 1;
        if (calls === cut) {
          cutShort = true;
          if (point === "after") {
            await host.native.invoke(command, args);
            landedLast = args.stage !== true;
          }
          throw new CommandError("The window closed", command);
        }
        return host.native.invoke<T>(command, args);
      };
      const page = host.manager(new DesktopPersistenceBackend(invoke, host.native.listen, null));
      const store = await page.manager.load();
      armed = true;
      const added = request("Added", 0, "n2");
      const edited = workspaceWith("team", "Team", [retag(a, "a2"), retag(b, "b2"), added]);
      const failure = await page.manager.save({ ...store, activeWorkspaceId: "team", workspaces: [edited] }).then(
        () => null,
        (error: unknown) => error,
      );
      expect(failure !== null).toBe(cutShort);
      if (cut === 1) expect(cutShort).toBe(true);

      // The next start: the host holds nothing of a save it did not finish.
      host.native.staged.clear();
      const after = versions(teamOf(await host.manager().manager.load()));
      const whole = { [a.id]: "a2", [b.id]: "b2", [added.id]: "n2" };
      // Nothing of the save, unless its last commit landed (or the save needed fewer commits).
      expect(after).toEqual(!cutShort || landedLast ? whole : before);
      expect(before).toEqual({ [a.id]: "a1", [b.id]: "b1", [gone.id]: "g1" });
    },
    120_000,
  );
});
