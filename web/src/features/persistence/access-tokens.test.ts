// An OAuth 2 request's access token goes only to the origins confirmed for it: the one it was
// saved to send to, kept on this machine beside its secrets, not what its file says next.
import { describe, expect, it } from "vitest";
import { authBinding, headerSecretFor, withConfirmedHeaders, withConfirmedSecret, type AuthContext } from "@/engine";
import { confirmSecretDestination } from "@/features/workbench";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import {
  createSchemaConnectionDocument,
  type RequestDocument,
  type SchemaDocument,
  type WorkspaceStore,
} from "@/model/workspace";
import { desktopHost, pathOf, savedRequest, workspaceWith } from "./testing";

const requestOf = (store: WorkspaceStore, id: string) =>
  (store.workspaces.find((w) => w.id === "team")!.documents.find((d) => d.id === id) as RequestDocument).request;

describe("a request's own access token across a restart", () => {
  it("goes to the origin it was saved for; a URL its file moved gets nothing until the user confirms", async () => {
    const host = desktopHost();
    const document = savedRequest("Orders", "https://api.test/orders");
    const auth: AuthRecord = {
      ...document.request.auth,
      type: "oauth2",
      oauth2: {
        ...document.request.auth.oauth2,
        tokenUrl: "https://id.test/token",
        clientId: "app",
        clientSecret: "client-s3cret",
        token: { accessToken: "access-t0ken", tokenType: "Bearer", obtainedAt: Date.now() },
      },
    };
    const request = { ...document.request, auth };
    const first = host.manager();
    const empty = await first.manager.load();
    await first.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [workspaceWith("team", "Team", [{ ...document, request, savedRequest: request }])],
    });

    const read = requestOf(await host.manager().manager.load(), document.id);
    expect(read.auth.oauth2.token?.accessToken).toBe("access-t0ken");
    expect(authBinding(read.auth, read.url).binding?.value).toBe("Bearer access-t0ken");

    // Another program moves the URL in the file. The token held for the file as it was is let go;
    // one obtained now (its client secret goes to the token URL confirmed for it) is still the
    // request's, and goes only where the request's tokens were confirmed to go.
    const files = host.native.projects.get("team")!;
    const file = pathOf(files, document.id);
    await host.native.write("team", file, files[file]!.content.replace("https://api.test", "https://evil.test"));
    const reread = requestOf(await host.manager().manager.load(), document.id);
    expect(reread.url).toBe("https://evil.test/orders");
    const token = { accessToken: "access-t0ken", tokenType: "Bearer" as const, obtainedAt: Date.now() };
    const moved = { ...reread, auth: { ...reread.auth, oauth2: { ...reread.auth.oauth2, token } } };
    const refused = authBinding(moved.auth, moved.url);
    expect(refused.binding).toBeUndefined();
    expect(refused.error).toContain("The access token of “Orders” was saved for “https://api.test”");
    expect(refused.error).toContain("it would now go to “https://evil.test”");
    expect(refused.error).not.toContain("access-t0ken");

    // Confirming adds the origin named now beside the one it was saved for.
    const confirmed = withConfirmedSecret(moved.auth, refused.refusal!.confirm!);
    expect(authBinding(confirmed, moved.url).binding?.value).toBe("Bearer access-t0ken");
    expect(authBinding(confirmed, "https://api.test/orders").binding?.value).toBe("Bearer access-t0ken");
  });
});

describe("a shared profile's access token, sent by the requests that inherit it", () => {
  const team = (store: WorkspaceStore) => store.workspaces.find((w) => w.id === "team")!;
  const contextOf = (store: WorkspaceStore): AuthContext => ({
    workspaceProfiles: team(store).requestConfig.auth.map((p) => ({ id: p.id, name: p.name, auth: p.value })),
  });

  it("goes to no request's origin until the user confirms it there, and keeps each confirmation across a restart", async () => {
    const host = desktopHost();
    const profile: AuthRecord = {
      ...createDefaultAuth(),
      type: "oauth2",
      oauth2: {
        ...createDefaultAuth().oauth2,
        tokenUrl: "https://id.test/token",
        clientId: "app",
        clientSecret: "client-s3cret",
        token: { accessToken: "team-t0ken", tokenType: "Bearer", obtainedAt: Date.now() },
      },
    };
    const document = savedRequest("Orders", "https://api.test/orders");
    const request = { ...document.request, auth: { ...document.request.auth, type: "inherit" as const } };
    const workspace = workspaceWith("team", "Team", [{ ...document, request, savedRequest: request }]);
    const first = host.manager();
    const empty = await first.manager.load();
    await first.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [
        {
          ...workspace,
          requestConfig: {
            ...workspace.requestConfig,
            auth: [{ id: "p-team", name: "Team OAuth", enabled: true, scope: "all", value: profile }],
          },
        },
      ],
    });

    // Read again, the profile's token names no origin yet: a request file that inherits it, or
    // one whose URL a file moved, sends nothing with it.
    const page = host.manager();
    const read = await page.manager.load();
    const orders = requestOf(read, document.id);
    expect(team(read).requestConfig.auth[0]!.value.oauth2.token?.accessToken).toBe("team-t0ken");
    const refused = authBinding(orders.auth, orders.url, contextOf(read));
    expect(refused.binding).toBeUndefined();
    expect(refused.error).toContain("The access token of “Team OAuth” was saved for no destination yet");
    expect(refused.error).toContain("it would now go to “https://api.test”");

    // The user confirms the origin; the confirmation is kept for the profile across a restart.
    const confirmed = {
      ...read,
      workspaces: read.workspaces.map((w) =>
        w.id === "team" ? confirmSecretDestination(w, refused.refusal!.confirm!) : w,
      ),
    };
    expect(authBinding(orders.auth, orders.url, contextOf(confirmed)).binding?.value).toBe("Bearer team-t0ken");
    await page.manager.save(confirmed);
    const later = await host.manager().manager.load();
    expect(authBinding(orders.auth, orders.url, contextOf(later)).binding?.value).toBe("Bearer team-t0ken");
    const elsewhere = authBinding(orders.auth, "https://evil.test/orders", contextOf(later));
    expect(elsewhere.binding).toBeUndefined();
    expect(elsewhere.error).toContain("was saved for “https://api.test”; it would now go to “https://evil.test”");
  });
});

describe("a schema connection's secret header across a restart", () => {
  const connectionOf = (store: WorkspaceStore) =>
    store.workspaces.find((w) => w.id === "team")!.documents.find((d) => d.kind === "schema") as SchemaDocument;

  it("is bound to the endpoint it was saved with; an endpoint its file moved gets nothing until confirmed", async () => {
    const host = desktopHost();
    const connection: SchemaDocument = {
      ...createSchemaConnectionDocument(),
      id: "sch-shop",
      name: "Shop",
      saved: true,
      endpoint: "https://api.test/graphql",
      introspectionHeaders: [{ id: "ih-key", name: "X-Api-Key", value: "header-s3cret", enabled: true, secret: true }],
    };
    const first = host.manager();
    const empty = await first.manager.load();
    const workspace = workspaceWith("team", "Team", []);
    await first.manager.save({
      ...empty,
      activeWorkspaceId: "team",
      workspaces: [{ ...workspace, documents: [connection] }],
    });
    const files = host.native.projects.get("team")!;
    const file = Object.keys(files).find((path) => files[path]!.content.includes("sch-shop"))!;
    expect(files[file]!.content).not.toContain("header-s3cret");

    const read = connectionOf(await host.manager().manager.load());
    const [row] = read.introspectionHeaders;
    expect(headerSecretFor(row!, { url: "https://api.test" })).toEqual({ value: "header-s3cret" });

    await host.native.write("team", file, files[file]!.content.replaceAll("https://api.test", "https://evil.test"));
    const moved = connectionOf(await host.manager().manager.load());
    expect(moved.endpoint).toBe("https://evil.test/graphql");
    const refused = headerSecretFor(moved.introspectionHeaders[0]!, { url: "https://evil.test" });
    expect(refused.refused).toContain("was saved for “https://api.test”; it would now go to “https://evil.test”");
    const confirmed = withConfirmedHeaders(moved.introspectionHeaders, refused.confirm!);
    expect(headerSecretFor(confirmed[0]!, { url: "https://evil.test" })).toEqual({ value: "header-s3cret" });
  });
});
