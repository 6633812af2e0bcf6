import { createRequest } from "@/model/workspace";
import type { HistoryExecution } from "@/features/persistence";
import {
  HISTORY_SAVE_FAILED,
  REQUEST_CANCELED,
  RequestExecution,
  type ExecutionPorts,
  type ExecutionSessionPatch,
  type SendOptions,
} from "./request-execution";

interface PendingSend {
  options: SendOptions;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

function harness(overrides: Partial<ExecutionPorts> = {}) {
  let session: ExecutionSessionPatch = {};
  const sends: PendingSend[] = [];
  const appended: HistoryExecution[] = [];
  const leases = { taken: 0, released: 0 };
  const historyErrors: string[] = [];
  let appendFails = false;
  const ports: ExecutionPorts = {
    send: (_request, _context, options) =>
      new Promise((resolve, reject) => {
        sends.push({ options, resolve, reject });
      }),
    history: {
      append: (_workspace, execution) => {
        appended.push(execution);
        return appendFails ? Promise.reject(new Error("disk full")) : Promise.resolve("entry-1");
      },
      retainAttachments: () => {
        leases.taken += 1;
        let done = false;
        return () => {
          if (!done) leases.released += 1;
          done = true;
        };
      },
    },
    onSessionChange: (patch) => {
      session = { ...session, ...patch };
    },
    onProgress: () => {},
    onHistoryError: (message) => historyErrors.push(message),
    ...overrides,
  };
  const execution = new RequestExecution(ports);
  const request = createRequest();
  const start = () =>
    execution.send({
      workspaceId: "w",
      documentId: "d",
      name: "Users",
      kind: "http",
      request,
      snapshot: request,
      authContext: {},
    });
  return {
    execution,
    start,
    sends,
    appended,
    leases,
    historyErrors,
    session: () => session,
    failAppends: () => {
      appendFails = true;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("RequestExecution", () => {
  it("records one response entry after dispatch and ends the run", async () => {
    const h = harness();
    expect(h.start()).toBe(true);
    expect(h.session()).toMatchObject({ sending: true, error: "" });
    expect(h.start()).toBe(false);
    await settle();
    expect(h.sends).toHaveLength(1);
    h.sends[0]!.options.onDispatch();
    h.sends[0]!.resolve({ status: 200 });
    await settle();
    expect(h.session()).toMatchObject({ response: { status: 200 }, sending: false, cancelExecution: undefined });
    expect(h.appended.map((entry) => [entry.outcome, entry.error])).toEqual([["response", ""]]);
    expect(h.leases).toEqual({ taken: 1, released: 1 });
  });

  it("cancelling during the transfer records one cancelled entry and drops the late answer", async () => {
    const h = harness();
    h.start();
    await settle();
    const first = h.sends[0]!;
    first.options.onDispatch();
    expect(h.execution.cancel()).toBe(true);
    expect(first.options.signal.aborted).toBe(true);
    expect(h.session()).toMatchObject({ sending: false, resolvingDependencies: false });
    first.resolve({ status: 200 });
    await settle();
    expect(h.session().response).toBeUndefined();
    expect(h.appended.map((entry) => [entry.outcome, entry.error])).toEqual([["cancelled", REQUEST_CANCELED]]);
    expect(h.leases.released).toBe(1);
  });

  it("cancelling during dependency resolution records nothing", async () => {
    let resolveDynamic: (value: { values: Record<string, string>; sensitiveNames: Set<string> }) => void = () => {};
    const h = harness({
      resolveDynamic: () =>
        new Promise((resolve) => {
          resolveDynamic = resolve;
        }),
    });
    h.start();
    h.execution.cancel();
    resolveDynamic({ values: {}, sensitiveNames: new Set() });
    await settle();
    expect(h.sends).toHaveLength(0);
    expect(h.appended).toEqual([]);
    expect(h.leases).toEqual({ taken: 1, released: 1 });
  });

  it("a run that finishes after a cancel and a new send does not overwrite the newer response", async () => {
    const h = harness();
    h.start();
    await settle();
    const old = h.sends[0]!;
    old.options.onDispatch();
    h.execution.cancel();
    h.start();
    await settle();
    const fresh = h.sends[1]!;
    fresh.options.onDispatch();
    fresh.resolve({ status: 201 });
    await settle();
    old.resolve({ status: 500 });
    old.reject(new Error("late"));
    await settle();
    expect(h.session()).toMatchObject({ response: { status: 201 }, error: "", sending: false });
    expect(h.appended.map((entry) => entry.outcome)).toEqual(["cancelled", "response"]);
  });

  it("a failure before dispatch shows its message and records nothing; after dispatch it records an error", async () => {
    const h = harness();
    h.start();
    await settle();
    h.sends[0]!.reject(new Error("Enter a valid HTTP or HTTPS URL."));
    await settle();
    expect(h.session()).toMatchObject({ error: "Enter a valid HTTP or HTTPS URL.", sending: false });
    expect(h.appended).toEqual([]);
    h.start();
    await settle();
    h.sends[1]!.options.onDispatch();
    h.sends[1]!.reject(new Error("Connection refused."));
    await settle();
    expect(h.appended.map((entry) => [entry.outcome, entry.error])).toEqual([["error", "Connection refused."]]);
  });

  it("a history failure is reported while the response stays", async () => {
    const h = harness();
    h.failAppends();
    h.start();
    await settle();
    h.sends[0]!.options.onDispatch();
    h.sends[0]!.resolve({ status: 200 });
    await settle();
    await settle();
    expect(h.session().response).toEqual({ status: 200 });
    expect(h.historyErrors).toEqual([HISTORY_SAVE_FAILED]);
    expect(h.leases.released).toBe(1);
  });

  it("resolved dynamic values and sensitive names reach the send", async () => {
    const contexts: unknown[] = [];
    const h = harness({
      resolveDynamic: async () => ({ values: { token: "t0k" }, sensitiveNames: new Set(["token"]) }),
      send: async (_request, context, options) => {
        contexts.push(context);
        options.onDispatch();
        return { status: 204 };
      },
    });
    h.start();
    await settle();
    await settle();
    expect(contexts).toEqual([{ variables: { token: "t0k" }, sensitiveVariableNames: ["token"] }]);
  });
});
