// A secret slot whose file holds plain text keeps that file as it is until the user enters a
// value there; the value entered is stored, the file gets its reference, and the next start
// shows it.
import { describe, expect, it } from "vitest";
import type { AuthRecord } from "@/model/auth-defaults";
import type { RequestDocument, WorkspaceStore } from "@/model/workspace";
import { desktopHost, pathOf, savedRequest, workspaceWith } from "./testing";

const SLOTS = [
  {
    slot: "Basic password",
    auth: (value: string): Partial<AuthRecord> => ({ type: "basic", basic: { username: "u", password: value } }),
    field: (auth: AuthRecord) => auth.basic.password,
  },
  {
    slot: "client secret",
    auth: (value: string): Partial<AuthRecord> => ({
      type: "oauth2",
      oauth2: {
        ...savedRequest("x", "").request.auth.oauth2,
        tokenUrl: "https://id.test/token",
        clientId: "app",
        clientSecret: value,
      },
    }),
    field: (auth: AuthRecord) => auth.oauth2.clientSecret,
  },
] as const;

const authOf = (store: WorkspaceStore, id: string): AuthRecord =>
  (store.workspaces.find((w) => w.id === "team")!.documents.find((d) => d.id === id) as RequestDocument).request.auth;

describe("a secret entered over the plain text its file held", () => {
  it.each(SLOTS.flatMap((s) => ["", "old-secret"].map((plain) => [s.slot, plain, s] as const)))(
    "%s, plain “%s” in the file",
    async (_slot, plain, s) => {
      const host = desktopHost();
      const document = savedRequest("Orders", "https://api.test/orders");
      const request = { ...document.request, auth: { ...document.request.auth, ...s.auth("placeholder") } };
      const first = host.manager();
      const empty = await first.manager.load();
      await first.manager.save({
        ...empty,
        activeWorkspaceId: "team",
        workspaces: [workspaceWith("team", "Team", [{ ...document, request, savedRequest: request }])],
      });
      // The file is edited to hold the slot's value as plain text, as another program may write it.
      const files = host.native.projects.get("team")!;
      const file = pathOf(files, document.id);
      const text = files[file]!.content.replace(
        /(clientSecret|password):\n {4}kind: secret\n {4}ref: \S+/,
        (_m, key) =>
          key === "password"
            ? `password:\n    kind: plain\n    value: "${plain}"`
            : `clientSecret:\n    kind: plain\n    value: "${plain}"`,
      );
      expect(text).toContain(`kind: plain`);
      await host.native.write("team", file, text);

      const page = host.manager();
      const read = await page.manager.load();
      expect(s.field(authOf(read, document.id))).toBe(plain);
      // Saving a workspace in which nothing changed writes no file.
      await page.manager.save(read);
      expect(host.native.projects.get("team")![file]!.content).toBe(text);

      // The user enters a secret there and saves the request.
      const entered = `entered-${s.slot.length}-${plain.length}`;
      const edited = {
        ...read,
        workspaces: read.workspaces.map((w) => ({
          ...w,
          documents: w.documents.map((d) => {
            if (d.id !== document.id || !("request" in d)) return d;
            const auth = { ...d.request.auth, ...s.auth(entered) };
            if (auth.type === "basic") auth.basic = { ...d.request.auth.basic, password: entered };
            const next = { ...d.request, auth };
            return { ...d, request: next, savedRequest: next };
          }),
        })),
      };
      await page.manager.save(edited);
      const written = host.native.projects.get("team")![file]!.content;
      expect(written).not.toContain("kind: plain");
      expect(written).not.toContain(entered);
      expect(written).toMatch(/kind: secret/);

      const later = await host.manager().manager.load();
      expect(s.field(authOf(later, document.id))).toBe(entered);
    },
  );
});
