import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { showHistoricalDocument } from "@/features/history";
import {
  HISTORY_PRUNE_FAILED,
  HISTORY_PRUNE_INTERVAL_MS,
  HISTORY_REFRESH_FAILED,
  historicalDocumentFromEntry,
  sessionKey,
  type RequestSessions,
} from "@/features/workbench/request-sessions";
import { createWorkspace } from "@/model/workspace";
import { useState } from "react";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { useHistoryUpkeep } from "./use-history-upkeep";
import type { HistoryService } from "./use-request-sessions";

const entry = (id: string) => ({
  version: 1 as const,
  id,
  documentId: "live",
  name: id,
  kind: "http" as const,
  method: "GET",
  url: `https://api.test/${id}`,
  startedAt: Date.UTC(2026, 0, 2),
  outcome: "response" as const,
  pinned: false,
  editor: undefined,
  response: { status: 200 },
  error: "",
  files: {},
});

/** A history whose answers the test gives; its revision moves with `bump`. */
function fakeHistory(existing: () => Promise<string[]>, prune = () => Promise.resolve()) {
  let revision = 0;
  const listeners = new Set<() => void>();
  const history = {
    prune: vi.fn(prune),
    existing: vi.fn((_workspace: string, _ids: string[]) => existing()),
    getSnapshot: () => revision,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  const bump = () => {
    revision += 1;
    for (const listener of listeners) listener();
  };
  return { history, service: history as unknown as HistoryService, bump };
}

function withHistory() {
  let workspace = createWorkspace("W", "w");
  for (const id of ["e1", "e2"]) workspace = showHistoricalDocument(workspace, historicalDocumentFromEntry(entry(id)));
  return storeWith(workspace);
}

function mount(service: HistoryService) {
  const model = withHistory();
  const documents = model.workspaces[0]!.documents.filter((d) => d.id.includes("history"));
  const initial: RequestSessions = Object.fromEntries(
    documents.map((d) => [sessionKey("w", d.id), { response: 1, error: "", sending: false, canvasFocus: "request" }]),
  );
  return renderHook(() => {
    const fake = useFakeFrame(model);
    const [sessions, setSessions] = useState<RequestSessions>(initial);
    useHistoryUpkeep(fake.frame, service, setSessions);
    return { fake, sessions };
  });
}

afterEach(() => vi.useRealTimers());

describe("history upkeep", () => {
  it("prunes at once and hourly, and says so when pruning fails", async () => {
    vi.useFakeTimers();
    const { history, service } = fakeHistory(
      () => Promise.resolve(["e1", "e2"]),
      () => Promise.reject(new Error("busy")),
    );
    const { result } = mount(service);
    expect(history.prune).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(HISTORY_PRUNE_INTERVAL_MS));
    expect(history.prune).toHaveBeenCalledTimes(2);
    expect(history.prune).toHaveBeenCalledWith("w");
    expect(result.current.fake.errors).toContain(HISTORY_PRUNE_FAILED);
  });

  it("closes documents of entries that are gone, with their sessions, keeping edits made while it asked", async () => {
    let answer!: (ids: string[]) => void;
    const { history, service, bump } = fakeHistory(() => new Promise((resolve) => (answer = resolve)));
    const { result } = mount(service);
    await waitFor(() => expect(answer).toBeDefined());
    act(() => result.current.fake.frame.editActive((w) => ({ ...w, name: "Renamed meanwhile" })));
    await act(async () => answer(["e2"]));
    const workspace = activeWorkspaceOf(result.current.fake.frame.store)!;
    expect(workspace.name).toBe("Renamed meanwhile");
    const left = workspace.documents.filter((d) => d.id.includes("history")).map((d) => d.id);
    expect(left.some((id) => id.includes("e1"))).toBe(false);
    expect(left.some((id) => id.includes("e2"))).toBe(true);
    expect(Object.keys(result.current.sessions).some((key) => key.includes("e1"))).toBe(false);
    expect(Object.keys(result.current.sessions).some((key) => key.includes("e2"))).toBe(true);
    // A new revision of the history asks again.
    const asked = history.existing.mock.calls.length;
    act(() => bump());
    await waitFor(() => expect(history.existing).toHaveBeenCalledTimes(asked + 1));
    expect(history.existing).toHaveBeenLastCalledWith("w", ["e2"]);
  });

  it("renders nothing for a change of the history while no history document is open", async () => {
    const { history, service, bump } = fakeHistory(() => Promise.resolve([]));
    let renders = 0;
    const model = storeWith(createWorkspace("W", "w"));
    renderHook(() => {
      renders += 1;
      const fake = useFakeFrame(model);
      const [, setSessions] = useState<RequestSessions>({});
      useHistoryUpkeep(fake.frame, service, setSessions);
    });
    const before = renders;
    act(() => bump());
    expect(renders).toBe(before);
    expect(history.existing).not.toHaveBeenCalled();
  });

  it("reports a failed check without closing anything", async () => {
    const { service } = fakeHistory(() => Promise.reject(new Error("gone")));
    const { result } = mount(service);
    await waitFor(() => expect(result.current.fake.errors).toContain(HISTORY_REFRESH_FAILED));
    expect(activeWorkspaceOf(result.current.fake.frame.store)!.documents.length).toBe(3);
  });
});
