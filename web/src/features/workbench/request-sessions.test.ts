import { describe, expect, it } from "vitest";
import { showHistoricalDocument } from "@/features/history";
import type { RestoredHistoryEntry } from "@/features/persistence";
import { createHttpDocument, createRequest, createWorkspace, type RequestDocument } from "@/model/workspace";
import {
  applyHistoricalExecution,
  cleanupSessions,
  closeExpiredHistory,
  HISTORY_ENTRY_GONE,
  readHistoryEntry,
  currentSession,
  EMPTY_REQUEST_SESSION,
  historicalDocumentFromEntry,
  planHistoricalUse,
  sessionKey,
  updateSession,
} from "./request-sessions";

function entry(overrides: Partial<RestoredHistoryEntry> = {}): RestoredHistoryEntry {
  return {
    version: 1,
    id: "e1",
    documentId: "live",
    name: "",
    kind: "http",
    method: "GET",
    url: "https://api.test/a",
    startedAt: Date.UTC(2026, 0, 2),
    outcome: "response",
    pinned: false,
    editor: undefined,
    response: { status: 200 },
    error: "",
    files: {},
    ...overrides,
  };
}

describe("request sessions", () => {
  it("sending from a live request keeps its response and send time; a historical one changes neither", () => {
    const live = createHttpDocument();
    const historical = historicalDocumentFromEntry(entry({ editor: createRequest() }));
    const workspace = { ...createWorkspace("Personal", "w1"), documents: [live, historical] };
    const sending = updateSession({}, workspace, live, { sending: true });
    const sentAt = (sending.workspace.documents[0] as RequestDocument).sentAt;
    expect(sentAt).toMatch(/^\d{4}-\d\d-\d\dT.*\.\d{3}Z$/);
    const answered = updateSession(sending.sessions, sending.workspace, live, { response: { status: 201 } });
    expect((answered.workspace.documents[0] as RequestDocument).lastResponse).toEqual({ status: 201 });
    expect(answered.sessions[sessionKey("w1", live.id)]).toMatchObject({ sending: true, response: { status: 201 } });

    const fromHistory = updateSession({}, workspace, historical, { sending: true, response: undefined });
    expect(fromHistory.workspace).toBe(workspace);
    expect(fromHistory.sessions[sessionKey("w1", historical.id)]?.sending).toBe(true);
  });

  it("the default session shows the last response, else a historical error", () => {
    const failed = historicalDocumentFromEntry(entry({ response: null, error: "timed out" }));
    expect(currentSession({}, "w1", failed)).toMatchObject({ error: "timed out", canvasFocus: "response" });
    expect(currentSession({}, "w1", createHttpDocument())).toBe(EMPTY_REQUEST_SESSION);
  });

  it("an entry without an editor snapshot opens read-only, named after the live document when in place", () => {
    const live = { ...createHttpDocument(), id: "live", name: "Login" };
    const shown = historicalDocumentFromEntry(entry(), live, live);
    expect(shown.id).toBe("history:e1:document:live");
    expect(shown.name).toBe("Login");
    expect(shown.request.url).toBe("https://api.test/a");
    expect(shown.historical).toMatchObject({ readOnly: true, inPlace: true, documentId: "live" });
    expect(shown.sentAt).toBe("2026-01-02T00:00:00.000Z");
    const apart = historicalDocumentFromEntry(entry({ editor: { ...createRequest(), url: "https://snap" } }));
    expect([apart.id, apart.name, apart.request.url, apart.historical.readOnly]).toEqual([
      "history:e1",
      "https://api.test/a",
      "https://snap",
      false,
    ]);
  });

  it("an entry whose start no date can hold opens without a sent time", () => {
    for (const startedAt of [1e17, -8.64e15 - 1]) {
      const shown = historicalDocumentFromEntry(entry({ startedAt }));
      expect(shown.sentAt).toBeNull();
      expect(shown.historical.startedAt).toBe(startedAt);
    }
    expect(historicalDocumentFromEntry(entry({ startedAt: 8.64e15 })).sentAt).toBe("+275760-09-13T00:00:00.000Z");
  });

  it("cleanup removes sessions of history documents that are gone and keeps the map otherwise", () => {
    const shown = historicalDocumentFromEntry(entry());
    const workspace = { ...createWorkspace("Personal", "w1"), documents: [shown] };
    const model = { activeWorkspaceId: "w1", workspaces: [workspace], globalVariables: [] };
    const sessions = {
      [sessionKey("w1", shown.id)]: EMPTY_REQUEST_SESSION,
      [sessionKey("w1", "history:gone")]: EMPTY_REQUEST_SESSION,
      [sessionKey("w1", "plain")]: EMPTY_REQUEST_SESSION,
    };
    expect(Object.keys(cleanupSessions(sessions, model))).toEqual([sessionKey("w1", shown.id), "w1:plain"]);
    const clean = { [sessionKey("w1", shown.id)]: EMPTY_REQUEST_SESSION };
    expect(cleanupSessions(clean, model)).toBe(clean);
  });
});

describe("history entries", () => {
  it("a read that arrives after the user moved on is dropped; a gone entry and a failure name the problem", async () => {
    let counter = 1;
    let release: (value: RestoredHistoryEntry | null) => void = () => {};
    const reader = { read: () => new Promise<RestoredHistoryEntry | null>((resolve) => (release = resolve)) };
    const noted = counter;
    const pending = readHistoryEntry(reader, "w1", "e1", () => counter === noted);
    counter += 1; // another tab became active, or a second entry was opened
    release(entry());
    expect(await pending).toEqual({ kind: "stale" });

    expect(await readHistoryEntry({ read: async () => null }, "w1", "e1", () => true)).toEqual({
      kind: "error",
      message: HISTORY_ENTRY_GONE,
    });
    const failing = { read: () => Promise.reject(new Error("")) };
    expect(await readHistoryEntry(failing, "w1", "e1", () => true)).toEqual({
      kind: "error",
      message: "Could not open history.",
    });
  });

  it("a dirty live document asks first; a draft leaves it untouched; a read-only entry is refused", () => {
    const live = { ...createHttpDocument(), id: "live", saved: true };
    const dirty = { ...live, savedRequest: live.request, request: { ...live.request, url: "https://edited" } };
    const historical = historicalDocumentFromEntry(entry({ editor: { ...createRequest(), url: "https://old" } }));
    const base = { ...createWorkspace("Personal", "w1"), documents: [dirty] };
    const workspace = showHistoricalDocument(base, historical);
    expect(applyHistoricalExecution(workspace, {}, historical)).toEqual({ kind: "ask" });
    const draft = applyHistoricalExecution(workspace, {}, historical, "draft");
    if (draft.kind !== "used") throw new Error("expected a working copy");
    const liveAfter = draft.workspace.documents.find((d) => d.id === "live") as RequestDocument;
    expect(liveAfter.request.url).toBe("https://edited");
    const copy = draft.workspace.documents.find((d) => d.id === draft.documentId) as RequestDocument;
    expect(copy.request.url).toBe("https://old");
    expect(draft.sessions[sessionKey("w1", draft.documentId)]).toMatchObject({ response: { status: 200 } });
    const readOnly = historicalDocumentFromEntry(entry());
    expect(applyHistoricalExecution(workspace, {}, readOnly)).toEqual({ kind: "read-only" });
  });

  it("a replay or duplicate applies to the workspace and sessions as they are when it lands", () => {
    const fresh = createHttpDocument();
    const live = { ...fresh, id: "live", saved: true, savedRequest: fresh.request };
    const other = { ...createHttpDocument(), id: "other", saved: true };
    const historical = historicalDocumentFromEntry(entry({ editor: { ...createRequest(), url: "https://old" } }));
    const seen = showHistoricalDocument({ ...createWorkspace("Personal", "w1"), documents: [live, other] }, historical);
    for (const mode of [undefined, "draft"] as const) {
      const plan = planHistoricalUse(seen, historical, mode, mode === undefined);
      if (plan.kind !== "used") throw new Error("expected a use");
      // Meanwhile: another request was renamed and a response landed in its session.
      const renamed = {
        ...seen,
        documents: seen.documents.map((d) => (d.id === "other" ? { ...d, name: "Renamed" } : d)),
      };
      const landed = {
        [sessionKey("w1", "other")]: { ...EMPTY_REQUEST_SESSION, sending: false, response: { status: 201 } },
      };
      const workspace = plan.workspace(renamed);
      const sessions = plan.sessions(landed);
      expect(workspace.documents.find((d) => d.id === "other")?.name).toBe("Renamed");
      const used = workspace.documents.find((d) => d.id === plan.documentId) as RequestDocument;
      expect(used.request.url).toBe("https://old");
      expect(workspace.ui.activeDocumentId).toBe(plan.documentId);
      expect(sessions[sessionKey("w1", "other")]).toMatchObject({ response: { status: 201 } });
      expect(sessions[sessionKey("w1", plan.documentId)]).toMatchObject({ response: { status: 200 } });
    }
  });

  it("expired entries close their tabs and drop only their own sessions", () => {
    const shown = historicalDocumentFromEntry(entry({ id: "e1" }));
    const other = historicalDocumentFromEntry(entry({ id: "e10" }));
    const workspace = showHistoricalDocument(showHistoricalDocument(createWorkspace("Personal", "w1"), shown), other);
    const sessions = {
      [sessionKey("w1", shown.id)]: EMPTY_REQUEST_SESSION,
      [sessionKey("w1", other.id)]: EMPTY_REQUEST_SESSION,
    };
    const next = closeExpiredHistory(workspace, sessions, ["e1"]);
    expect(next.workspace.documents.map((d) => d.id)).not.toContain(shown.id);
    expect(next.workspace.ui.openDocumentIds).toContain(other.id);
    expect(Object.keys(next.sessions)).toEqual([sessionKey("w1", other.id)]);
  });
});
