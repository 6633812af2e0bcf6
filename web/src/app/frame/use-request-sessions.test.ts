import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { showHistoricalDocument } from "@/features/history";
import { type RestoredHistoryEntry } from "@/features/persistence";
import { HISTORY_READ_ONLY, historicalDocumentFromEntry } from "@/features/workbench/request-sessions";
import { createHttpDocument, createWorkspace, isRequestDocument, type Workspace } from "@/model/workspace";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { useRequestSessions, type HistoryService } from "./use-request-sessions";

function entry(id: string, overrides: Partial<RestoredHistoryEntry> = {}): RestoredHistoryEntry {
  return {
    version: 1,
    id,
    documentId: "live",
    name: id,
    kind: "http",
    method: "GET",
    url: `https://api.test/${id}`,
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

/** Reads that wait until the test answers them, in the order they were asked. */
function heldHistory() {
  const reads: Array<{ id: string; answer: (entry: RestoredHistoryEntry | null) => void }> = [];
  const history = {
    read: (_workspace: string, id: string) =>
      new Promise<RestoredHistoryEntry | null>((answer) => reads.push({ id, answer })),
  };
  return { reads, service: history as unknown as HistoryService };
}

function mount(workspace: Workspace = createWorkspace("W", "w"), history: HistoryService = null) {
  return renderHook(() => {
    const fake = useFakeFrame(storeWith(workspace));
    const sessions = useRequestSessions(fake.frame, history);
    return { fake, sessions };
  });
}

const active = (result: ReturnType<typeof mount>["result"]) => activeWorkspaceOf(result.current.fake.frame.store)!;
const activeRequest = (result: ReturnType<typeof mount>["result"]) => {
  const w = active(result);
  const document = w.documents.find((d) => d.id === w.ui.activeDocumentId);
  if (!document || !isRequestDocument(document)) throw new Error("no active request");
  return document;
};

describe("request sessions in the frame", () => {
  it("keeps a response in the session and in the document as it is then, and a removal drops the session", () => {
    const { result } = mount();
    const document = activeRequest(result);
    act(() => result.current.sessions.onSessionChange({ sending: true }));
    // An edit that lands while the request runs is not undone by the response.
    act(() => result.current.fake.frame.editActive((w) => ({ ...w, name: "Renamed while sending" })));
    act(() => result.current.sessions.onSessionChange({ sending: false, response: { status: 201 } }));
    expect(result.current.sessions.sessionOf(document)).toMatchObject({ sending: false, response: { status: 201 } });
    expect(active(result).name).toBe("Renamed while sending");
    expect(activeRequest(result).lastResponse).toEqual({ status: 201 });
    act(() => result.current.sessions.removeSession([document.id]));
    // Without its session the document shows the response it stored.
    expect(result.current.sessions.sessionOf(activeRequest(result))).toMatchObject({
      sending: false,
      canvasFocus: "response",
    });
    expect(Object.keys(result.current.sessions.sessions)).toEqual([]);
  });

  it("refuses a read-only historical execution as a working copy, with its sentence", () => {
    const historical = historicalDocumentFromEntry(entry("e1"));
    const { result } = mount(showHistoricalDocument(createWorkspace("W", "w"), historical));
    act(() => result.current.sessions.applyHistorical(historical));
    expect(result.current.fake.errors).toEqual([HISTORY_READ_ONLY]);
    expect(result.current.sessions.pendingChoice).toBeNull();
  });

  it("opens a history entry only while the user is still where the read started", async () => {
    const { reads, service } = heldHistory();
    const { result } = mount(createWorkspace("W", "w"), service);
    act(() => result.current.sessions.openHistoryEntry("e1"));
    act(() => result.current.sessions.openHistoryEntry("e2"));
    // The later read wins; the earlier one's answer is dropped when it comes.
    await act(async () => reads[1]!.answer(entry("e2")));
    await act(async () => reads[0]!.answer(entry("e1")));
    const names = active(result).documents.map((d) => d.name);
    expect(names).toContain("e2");
    expect(names).not.toContain("e1");
    expect(result.current.fake.left).toBe(1);
    act(() => result.current.sessions.openHistoryEntry("gone"));
    await act(async () => reads[2]!.answer(null));
    expect(result.current.fake.errors).toHaveLength(1);
  });

  it("drops the sessions of history documents no workspace holds any more, and of a deleted workspace", () => {
    const historical = historicalDocumentFromEntry(entry("e1"));
    const { result } = mount(showHistoricalDocument(createWorkspace("W", "w"), historical));
    act(() => result.current.sessions.onSessionChange({ canvasFocus: "request" }));
    expect(Object.keys(result.current.sessions.sessions)).toHaveLength(1);
    const live = createHttpDocument();
    act(() =>
      result.current.fake.frame.editActive((w) => ({
        ...w,
        documents: [...w.documents.filter((d) => d.id !== historical.id), live],
        ui: { ...w.ui, openDocumentIds: [live.id], activeDocumentId: live.id },
      })),
    );
    expect(Object.keys(result.current.sessions.sessions)).toEqual([]);
    act(() => result.current.sessions.onSessionChange({ canvasFocus: "request" }));
    const kept = Object.keys(result.current.sessions.sessions);
    expect(kept).toEqual([`w:${live.id}`]);
    act(() => result.current.sessions.forgetWorkspace("other"));
    expect(Object.keys(result.current.sessions.sessions)).toEqual(kept);
    act(() => result.current.sessions.forgetWorkspace("w"));
    expect(Object.keys(result.current.sessions.sessions)).toEqual([]);
  });
});
