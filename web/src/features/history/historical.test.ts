import { describe, expect, it } from "vitest";
import {
  cloneWithFiles,
  createGraphqlDocument,
  createHttpDocument,
  createWorkspace,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import {
  historicalDocumentId,
  liveDocumentIsDirty,
  liveDocumentOf,
  openHistoricalExecution,
  returnToLiveDocument,
  showHistoricalDocument,
  type HistoricalDocument,
} from "./historical";

const LIVE_REFS = { bearer: "yorl/w/documents/live/bearer" };

/** A workspace with tabs [other, live, third]; the live request is saved with a bearer secret. */
function fixture(kind: "http" | "graphql" = "http") {
  const other = createHttpDocument();
  const third = createHttpDocument();
  const live = kind === "graphql" ? createGraphqlDocument() : createHttpDocument();
  live.name = "Users";
  live.saved = true;
  live.request.url = "https://api.test/users";
  live.request.environmentId = "env-live";
  live.request.auth = {
    ...live.request.auth,
    type: "bearer",
    bearer: { token: "live-token", prefix: "Bearer" },
    secretRefs: LIVE_REFS,
  };
  live.savedRequest = cloneWithFiles(live.request);
  const base = createWorkspace();
  const workspace: Workspace = {
    ...base,
    documents: [other, live, third],
    ui: {
      ...base.ui,
      openDocumentIds: [other.id, live.id, third.id],
      activeDocumentId: live.id,
      previewDocumentId: third.id,
    },
  };
  return { workspace, live, other, third };
}

/** The document the workbench builds from a read entry: the snapshot as request and saved request. */
function historicalOf(live: RequestDocument, inPlace: boolean, entryId = "e1"): HistoricalDocument {
  const request = cloneWithFiles(live.request);
  request.url = "https://api.test/users?page=2";
  request.environmentId = "env-then";
  request.auth = {
    ...request.auth,
    bearer: { token: "old-token", prefix: "Bearer" },
    oauth2: { ...request.auth.oauth2, token: { accessToken: "at", tokenType: "Bearer", obtainedAt: 1 } },
    secretRefs: { bearer: "yorl/w/history/e1/editor/auth/bearer/token" },
  };
  return {
    ...live,
    id: historicalDocumentId(entryId, inPlace ? live.id : undefined),
    name: "Users (then)",
    request,
    savedRequest: cloneWithFiles(request),
    ui: { requestSection: "headers" },
    historical: { entryId, documentId: live.id, startedAt: 1000, error: "", readOnly: false, inPlace },
  };
}

const tabs = (workspace: Workspace) => workspace.ui.openDocumentIds;
const documentById = (workspace: Workspace, id: string) =>
  workspace.documents.find((d) => d.id === id) as RequestDocument | undefined;

describe("historical document identifiers and the live document", () => {
  it("name the entry, and the live document when opened in its place", () => {
    expect(historicalDocumentId("e1")).toBe("history:e1");
    expect(historicalDocumentId("e1", "doc-9")).toBe("history:e1:document:doc-9");
  });

  it("find the live request and whether it has unsaved edits", () => {
    const { workspace, live } = fixture();
    const historical = historicalOf(live, false);
    const shown = showHistoricalDocument(workspace, historical);
    expect(liveDocumentOf(shown, historical)?.id).toBe(live.id);
    expect(liveDocumentIsDirty(shown, historical)).toBe(false);
    const edited = {
      ...shown,
      documents: shown.documents.map((d) =>
        d.id === live.id ? { ...live, request: { ...live.request, url: "x" } } : d,
      ),
    };
    expect(liveDocumentIsDirty(edited, historical)).toBe(true);
    expect(
      liveDocumentOf({ ...shown, documents: shown.documents.filter((d) => d.id !== live.id) }, historical),
    ).toBeUndefined();
  });
});

describe("showing a historical document and returning to the live one", () => {
  it("in place: takes over the live tab's position and gives it back on return", () => {
    const { workspace, live, other, third } = fixture();
    const historical = historicalOf(live, true);
    const shown = showHistoricalDocument(workspace, historical, live.id);
    expect(tabs(shown)).toEqual([other.id, historical.id, third.id]);
    expect(shown.ui.activeDocumentId).toBe(historical.id);
    expect(shown.ui.previewDocumentId).toBeNull();
    expect(documentById(shown, live.id)).toBeDefined();

    const back = returnToLiveDocument(shown, historical);
    expect(tabs(back)).toEqual([other.id, live.id, third.id]);
    expect(back.ui.activeDocumentId).toBe(live.id);
    expect(documentById(back, historical.id)).toBeUndefined();
  });

  it("beside the live one: a tab of its own, and return only activates the live tab", () => {
    const { workspace, live, other, third } = fixture();
    const historical = historicalOf(live, false);
    const shown = showHistoricalDocument(workspace, historical);
    expect(tabs(shown)).toEqual([other.id, live.id, third.id, historical.id]);
    expect(shown.ui.previewDocumentId).toBe(third.id);
    const back = returnToLiveDocument(shown, historical);
    expect(tabs(back)).toEqual(tabs(shown));
    expect(back.ui.activeDocumentId).toBe(live.id);
    expect(documentById(back, historical.id)).toBeDefined();
  });

  it("a second execution shown over the first replaces it, and the document is not added twice", () => {
    const { workspace, live, other, third } = fixture();
    const first = historicalOf(live, true, "e1");
    const second = historicalOf(live, true, "e2");
    const shown = showHistoricalDocument(showHistoricalDocument(workspace, first, live.id), second, first.id);
    expect(tabs(shown)).toEqual([other.id, second.id, third.id]);
    expect(documentById(shown, first.id)).toBeUndefined();
    const again = showHistoricalDocument(shown, second, second.id);
    expect(again.documents.filter((d) => d.id === second.id)).toHaveLength(1);
    expect(tabs(again)).toEqual(tabs(shown));
  });

  it("leaves the workspace unchanged when the live document is gone", () => {
    const { workspace, live } = fixture();
    const historical = historicalOf(live, true);
    const shown = showHistoricalDocument(workspace, historical, live.id);
    const withoutLive = { ...shown, documents: shown.documents.filter((d) => d.id !== live.id) };
    expect(returnToLiveDocument(withoutLive, historical)).toBe(withoutLive);
  });
});

describe("openHistoricalExecution", () => {
  it("replaces the live request, keeping its auth and secret references when the auth was not edited", () => {
    const { workspace, live, other, third } = fixture();
    const historical = historicalOf(live, true);
    const shown = showHistoricalDocument(workspace, historical, live.id);
    const { workspace: next, documentId } = openHistoricalExecution(shown, historical);

    expect(documentId).toBe(live.id);
    const target = documentById(next, live.id)!;
    expect(target.request.url).toBe("https://api.test/users?page=2");
    expect(target.request.auth).toEqual(live.request.auth);
    expect(target.request.auth.secretRefs).toEqual(LIVE_REFS);
    // The environment was not changed in the historical tab, so the live one stays.
    expect(target.request.environmentId).toBe("env-live");
    expect(target.ui).toEqual({ requestSection: "headers" });
    expect(target.savedRequest).toEqual(live.savedRequest);
    expect(documentById(next, historical.id)).toBeUndefined();
    expect(tabs(next)).toEqual([other.id, live.id, third.id]);
    expect(next.ui.activeDocumentId).toBe(live.id);
  });

  it("takes an edited auth and environment from the historical request, without the references", () => {
    const { workspace, live } = fixture();
    const historical = historicalOf(live, false);
    historical.request.auth.bearer.token = "typed-later";
    historical.request.environmentId = "env-chosen";
    const shown = showHistoricalDocument(workspace, historical);
    const target = documentById(openHistoricalExecution(shown, historical).workspace, live.id)!;
    expect(target.request.auth.bearer.token).toBe("typed-later");
    expect(target.request.auth.secretRefs).toBeUndefined();
    expect(target.request.environmentId).toBe("env-chosen");
  });

  it("opens a new document of the same kind without closing, and applies the transform", () => {
    const { workspace, live } = fixture("graphql");
    const historical = historicalOf(live, false);
    const shown = showHistoricalDocument(workspace, historical);
    const { workspace: next, documentId } = openHistoricalExecution(
      shown,
      historical,
      (request) => ({ ...request, method: "PATCH" }),
      "new",
      false,
    );
    const target = documentById(next, documentId)!;
    expect(documentId).not.toBe(live.id);
    expect(target).toMatchObject({
      kind: "graphql",
      name: "Users (then)",
      saved: false,
      ui: { requestSection: "headers" },
    });
    expect(target.request.method).toBe("PATCH");
    expect(target.request.auth.bearer.token).toBe("live-token");
    expect(target.request.auth.secretRefs).toBeUndefined();
    expect(documentById(next, historical.id)).toBeDefined();
    expect(tabs(next).at(-1)).toBe(documentId);
    expect(next.ui.activeDocumentId).toBe(documentId);
    expect(documentById(next, live.id)!.request.url).toBe("https://api.test/users");
  });

  it("without a live document keeps the historical auth with its OAuth token cleared, and closes into the same tab", () => {
    const { workspace, live, other, third } = fixture();
    const historical = historicalOf(live, true);
    const shown = showHistoricalDocument(workspace, historical, live.id);
    const orphaned = { ...shown, documents: shown.documents.filter((d) => d.id !== live.id) };
    const { workspace: next, documentId } = openHistoricalExecution(orphaned, historical);
    const target = documentById(next, documentId)!;
    expect(target.request.auth.bearer.token).toBe("old-token");
    expect(target.request.auth.oauth2.token).toBeNull();
    expect(target.request.auth.secretRefs).toBeUndefined();
    expect(target.request.environmentId).toBeUndefined();
    expect(tabs(next)).toEqual([other.id, documentId, third.id]);
    expect(historical.request.auth.oauth2.token).not.toBeNull();
  });
});
