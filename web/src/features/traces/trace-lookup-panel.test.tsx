import "fake-indexeddb/auto";
import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
import { JAEGER_EXTENSION } from "@/app/jaeger-extension";
import { buildExtensionRegistry, ExtensionRegistryProvider } from "@/features/extensions";
import { CommandError } from "@/lib/errors";
import type { Workspace } from "@/model/workspace";
import { TabStateScope, TabViewStateStore } from "@/ui";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { RequestTracingProvider } from "./request-tracing";
import { TraceLookupPanel } from "./trace-lookup-panel";
import type { Span, TracePage } from "./types";

beforeAll(fillDomGaps);
// A lookup compiles its connection before the first page; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5_000 });

const TRACE_ID = "4bf92f3577b34da6a3ce929d0e0e4736";
const START = 1_700_000_000_000;

/** A refusal of the lookup command as the bridge delivers it. */
const refused = (text: string) => Promise.reject(new CommandError(text, "observability_trace"));

function page(count: number, cursor: string | null): TracePage {
  const from = cursor === null ? 0 : Number(cursor);
  const spans: Span[] = Array.from({ length: Math.max(0, Math.min(500, count - from)) }, (_, i) => ({
    id: `s${from + i}`,
    parentSpanId: from + i === 0 ? null : "s0",
    service: from + i === 0 ? "gateway" : "orders",
    operation: `op ${from + i}`,
    startedAtUs: START * 1_000 + from + i,
    durationUs: 100,
    status: "ok",
    attributes: {},
  }));
  const next = from + spans.length;
  return {
    timing: { startedAtUs: START * 1_000, durationUs: 2_000 },
    protocolVersion: 2,
    traceId: TRACE_ID,
    spans,
    total: count,
    nextCursor: next < count ? String(next) : null,
    cached: false,
    correlation: { injectedTraceId: TRACE_ID, lookupReference: null, resolvedTraceId: TRACE_ID },
    rows: spans.map((s) => ({
      spanId: s.id,
      depth: s.parentSpanId ? 1 : 0,
      hasChildren: !s.parentSpanId,
      matchesSearch: true,
    })),
  };
}

type Resource = NonNullable<Workspace["extraResources"]>[number];
const jaeger = (config: Record<string, unknown>): Resource => ({
  kind: "integration",
  id: "j1",
  name: "Staging Jaeger",
  provider: "jaeger",
  enabled: true,
  configVersion: 1,
  config: config as Extract<Resource, { kind: "integration" }>["config"],
  credentials: {},
});

function renderPanel({
  trace,
  config = { endpoint: "http://127.0.0.1:16686", auth: "none" },
  onFindMatchCount = () => undefined,
  findQuery = "",
}: {
  trace: (query: any, signal: AbortSignal) => Promise<unknown>;
  config?: Record<string, unknown>;
  onFindMatchCount?: (count: number) => void;
  findQuery?: string;
}) {
  const preview = createBrowserPreviewServices();
  const services = completeApplicationServices({
    ...preview,
    observability: {
      ...preview.observability,
      trace,
      integrations: async () => [
        { id: "j1", name: "Staging Jaeger", enabled: true, available: true, capabilities: ["traces"] },
      ],
    },
  });
  const registry = buildExtensionRegistry([JAEGER_EXTENSION], { httpTransport: null, responseContent: null });
  const tabs = new TabViewStateStore();
  const definitions = [jaeger(config)];
  const authContext = { variables: {}, workspaceProfiles: [] };
  const ui = (
    <ApplicationServicesProvider services={services}>
      <ExtensionRegistryProvider registry={registry}>
        <RequestTracingProvider
          workspaceId="w1"
          definitions={definitions}
          authContext={authContext}
          addProvider={() => undefined}
          request={undefined}
          workspacePropagation={undefined}
        >
          <TabStateScope store={tabs} id="w1:d1">
            <TraceLookupPanel
              workspaceId="w1"
              documentId="d1"
              startedAtMs={START}
              integrationId="j1"
              findQuery={findQuery}
              findMatchIndex={0}
              onFindMatchCount={onFindMatchCount}
              onOpenFind={() => undefined}
            />
          </TabStateScope>
        </RequestTracingProvider>
      </ExtensionRegistryProvider>
    </ApplicationServicesProvider>
  );
  return { ...render(ui), services, tabs };
}

describe("TraceLookupPanel", () => {
  it("loads the execution's trace on its own, page by page, and shows its statistics", async () => {
    const shown = ["Finding this execution’s trace…", "Loading spans… 500 / 1200", "Loading spans… 1000 / 1200"];
    const seen: string[] = [];
    const trace = vi.fn(async (query: { cursor: string | null }) => {
      // What the panel shows while this page is on its way: waited for, not given a fixed time,
      // since a loaded machine may render later than a quiet one.
      const expected = shown[seen.length] ?? "";
      await waitFor(() => expect(screen.queryByRole("status")).toHaveTextContent(expected));
      seen.push(screen.queryByRole("status")?.textContent ?? "");
      return page(1_200, query.cursor);
    });
    const counts: number[] = [];
    renderPanel({ trace, findQuery: "op 11", onFindMatchCount: (count) => counts.push(count) });
    expect(trace).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.getByText("Total Spans").nextSibling).toHaveTextContent("1200"));
    expect(trace).toHaveBeenCalledTimes(3);
    expect(trace.mock.calls[0]![0]).toEqual({
      connection: { endpoint: expect.stringMatching(/^http:\/\/127\.0\.0\.1:16686\/?$/), headers: [] },
      workspaceId: "w1",
      integrationId: "j1",
      documentId: "d1",
      startedAtMs: START,
      manualTraceId: null,
      search: "",
      cursor: null,
    });
    expect(seen).toEqual(shown);
    expect(screen.getByText(`Trace ID ${TRACE_ID}`)).toBeInTheDocument();
    expect(screen.getByText("Services").nextSibling).toHaveTextContent("2");
    expect(screen.getByText("Depth").nextSibling).toHaveTextContent("2");
    // op 11 and op 110 to op 119, and op 1100 to op 1199.
    expect(counts.at(-1)).toBe(111);
    expect(screen.getByRole("tree", { name: "Trace spans" })).toBeInTheDocument();
  });

  it("sends nothing when the panel is left within the first 200 milliseconds", async () => {
    const trace = vi.fn(async () => page(1, null));
    const { unmount } = renderPanel({ trace });
    unmount();
    await new Promise((resolve) => setTimeout(resolve, 350));
    expect(trace).not.toHaveBeenCalled();
  });

  it.each<[string, Record<string, unknown>, (query: any) => Promise<unknown>, string]>([
    [
      "a native busy",
      { endpoint: "http://127.0.0.1:16686", auth: "none" },
      () => refused("busy"),
      "Too many trace lookups are running. Try again shortly.",
    ],
    [
      "a native cancelled",
      { endpoint: "http://127.0.0.1:16686", auth: "none" },
      () => refused("cancelled"),
      "The trace lookup failed.",
    ],
    [
      "auth request with nothing stored",
      { endpoint: "http://127.0.0.1:16686", auth: "request" },
      () => Promise.resolve(page(1, null)),
      "Integration authentication is unavailable. Open its settings to configure it.",
    ],
  ])("shows %s as one sentence", async (_case, config, answer, sentence) => {
    const trace = vi.fn(answer);
    renderPanel({ trace, config });
    expect(await screen.findByRole("alert")).toHaveTextContent(sentence);
    if (config.auth === "request") expect(trace).not.toHaveBeenCalled();
  });

  it("refuses a manual id before any request and sends a valid one as typed", async () => {
    const trace = vi.fn(async (_query: unknown) => page(0, null));
    renderPanel({ trace });
    await waitFor(() => expect(trace).toHaveBeenCalledTimes(1));
    await screen.findByRole("button", { name: "Load trace" });
    const field = screen.getByRole("textbox", { name: "Trace ID" });
    for (const bad of ["0000000000000000", "0123456789abcdef0123"]) {
      fireEvent.change(field, { target: { value: bad } });
      fireEvent.keyDown(field, { key: "Enter" });
      expect(screen.getByRole("alert")).toHaveTextContent(
        "Enter a nonzero trace ID with 16 or 32 hexadecimal characters.",
      );
    }
    expect(trace).toHaveBeenCalledTimes(1);
    fireEvent.change(field, { target: { value: " 0123456789ABCDEF " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Load trace" })));
    await waitFor(() => expect(trace).toHaveBeenCalledTimes(2));
    expect(trace.mock.calls[1]![0]).toMatchObject({ manualTraceId: "0123456789ABCDEF" });
  });

  it("gives each kind of failure of the trace back end its own sentence", async () => {
    const failures: Array<[string, string]> = [
      [
        "provider_failed: Could not connect to the trace provider. Check its endpoint, the network and the TLS certificate.",
        "Could not connect to the trace provider. Check its endpoint, the network and the TLS certificate.",
      ],
      ["provider_failed: The trace provider did not answer in time.", "The trace provider did not answer in time."],
      [
        "provider_failed: The trace provider answered HTTP 500: “index not ready”.",
        "The trace provider answered HTTP 500: “index not ready”.",
      ],
      ["provider_failed: The trace provider’s answer is not a trace.", "The trace provider’s answer is not a trace."],
      [
        "provider_failed: The trace provider closed the connection without answering.",
        "The trace provider closed the connection without answering.",
      ],
      ["limit_exceeded", "This trace exceeds the supported size. Try a smaller trace or open it in your provider."],
      ...[
        "credential_unavailable: No credential is saved for this integration on this computer. Open the integration's settings and enter it.",
        "credential_unavailable: The credential saved for this integration could not be read from this computer's secure store. Open the integration's settings and enter it again.",
        "storage_unavailable: The saved response of this execution could not be read, so its trace context is unknown. Send the request again, or enter the trace ID to look it up.",
      ].map((rejection): [string, string] => [rejection, rejection.slice(rejection.indexOf(": ") + 2)]),
      // A code that comes without a sentence of its own still reads as one.
      ["credential_unavailable", "The integration credential is missing or outside its permitted scope."],
      ["storage_unavailable", "The saved integration or response cannot be read."],
      [
        "limit_exceeded: A span of this trace starts or lasts past the times a trace can show, usually because the clock of the service that recorded it was wrong. Check that service's clock, or open the trace in your provider.",
        "A span of this trace starts or lasts past the times a trace can show, usually because the clock of the service that recorded it was wrong. Check that service's clock, or open the trace in your provider.",
      ],
    ];
    const shown: string[] = [];
    for (const [rejection, sentence] of failures) {
      const trace = vi.fn(() => refused(rejection));
      const { unmount } = renderPanel({ trace });
      expect(await screen.findByRole("alert")).toHaveTextContent(sentence);
      shown.push(screen.getByRole("alert").textContent ?? "");
      unmount();
    }
    expect(new Set(shown).size).toBe(failures.length);
  });

  it("says when the trace shown was loaded, and Load trace reads it from the back end again", async () => {
    const timeOf = (ms: number) =>
      `Loaded at ${new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" })}`;
    let now = START + 5_000;
    const clock = vi.spyOn(Date, "now").mockImplementation(() => now);
    try {
      let spans = 3;
      const trace = vi.fn(async (query: { cursor: string | null }) => page(spans, query.cursor));
      renderPanel({ trace });
      await waitFor(() => expect(screen.getByText("Total Spans").nextSibling).toHaveTextContent("3"));
      expect(screen.getByText(timeOf(START + 5_000))).toBeInTheDocument();

      // The trace grew meanwhile: loading again shows it whole, with the new time.
      spans = 7;
      now = START + 65_000;
      fireEvent.click(screen.getByRole("button", { name: "Load trace" }));
      await waitFor(() => expect(screen.getByText("Total Spans").nextSibling).toHaveTextContent("7"));
      expect(screen.getByText(timeOf(START + 65_000))).toBeInTheDocument();
      expect(trace).toHaveBeenCalledTimes(2);
      expect(trace.mock.calls[1]![0]).toMatchObject({ cursor: null, manualTraceId: null });
    } finally {
      clock.mockRestore();
    }
  });

  it("tells an exchange without trace context from a trace the back end does not have", async () => {
    const untraced = (correlation: TracePage["correlation"]): TracePage => ({
      ...page(0, null),
      timing: undefined,
      traceId: null,
      correlation,
    });
    const none = { injectedTraceId: null, lookupReference: null, resolvedTraceId: null };
    const first = renderPanel({ trace: vi.fn(async () => untraced(none)) });
    expect(
      await screen.findByText(
        "This exchange carried no trace context: no trace header was sent or received. Enter a trace ID to look one up.",
      ),
    ).toBeInTheDocument();
    first.unmount();

    const unknown = {
      injectedTraceId: TRACE_ID,
      lookupReference: { id: TRACE_ID, source: "request", format: "traceparent" },
      resolvedTraceId: null,
    };
    renderPanel({ trace: vi.fn(async () => untraced(unknown)) });
    expect(
      await screen.findByText("No trace was found. The service may not have recorded it yet; try loading it again."),
    ).toBeInTheDocument();
  });

  it("shows a page without trace, and a cancel stops the load without an error", async () => {
    let release: (value: unknown) => void = () => undefined;
    const trace = vi
      .fn<(query: any, signal: AbortSignal) => Promise<unknown>>()
      .mockResolvedValueOnce({
        ...page(0, null),
        traceId: null,
        correlation: { injectedTraceId: null, lookupReference: null, resolvedTraceId: null },
      })
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    renderPanel({ trace });
    expect(await screen.findByText(/^This exchange carried no trace context/)).toBeInTheDocument();
    expect(screen.queryByText("Total Spans")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Load trace" }));
    await waitFor(() => expect(trace).toHaveBeenCalledTimes(2));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(trace.mock.calls[1]![1].aborted).toBe(true);
    await act(async () => release(page(1, null)));
    expect(screen.getByText("Trace lookup cancelled.")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("Total Spans")).toBeNull();
  });
});
