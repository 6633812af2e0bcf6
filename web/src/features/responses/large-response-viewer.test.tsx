import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import type { ContentExchange } from "@/engine/http/exchange";
import type { ResponseContentRef } from "@/model/response-contracts";
import { LargeResponseViewer } from "./large-response-viewer";

// jsdom lays nothing out, so the list virtualiser would draw no rows: here it draws them all.
vi.mock("@tanstack/react-virtual", () => ({
  useVirtualizer: ({ count, estimateSize }: { count: number; estimateSize: () => number }) => ({
    getTotalSize: () => count * estimateSize(),
    getVirtualItems: () =>
      Array.from({ length: count }, (_, index) => ({ index, key: index, start: index * estimateSize() })),
    scrollToIndex: () => {},
  }),
}));

const RAW = JSON.stringify({ items: [{ name: "alpha" }, { name: "beta" }] });
const PRETTY = JSON.stringify(JSON.parse(RAW), null, 2);
const LONG = `{"pad":"${"x".repeat(300)}","needle":1}`;
const BODIES: Record<string, string> = { raw: RAW, pretty: PRETTY, long: LONG };

function reference(id: string): ResponseContentRef {
  return { id, byteLength: BODIES[id]!.length, mediaType: "application/json", complete: true };
}

/** A store over bodies held here: ASCII text, so characters are bytes; long lines shortened. */
function fakeContent() {
  return {
    readLines: vi.fn(async (ref: ResponseContentRef, cursor: string) => {
      const text = BODIES[ref.id]!;
      const offset = Number(cursor.slice("preview:".length));
      let at = offset;
      const segments = text
        .slice(offset)
        .split("\n")
        .map((line, index) => {
          const shortened = line.length > 128;
          const segment = {
            byteOffset: at,
            byteLength: line.length,
            text: shortened ? line.slice(0, 96) : line,
            ...(shortened ? { suffix: line.slice(-32), hiddenBytes: line.length - 128 } : {}),
            continuesFromPrevious: index === 0 && offset > 0 && text[offset - 1] !== "\n",
            continuesToNext: false,
          };
          at += line.length + 1;
          return segment;
        });
      return { offset, bytesRead: text.length - offset, segments, complete: true };
    }),
    format: vi.fn(async () => ({ kind: "content", reference: reference("pretty") })),
    query: vi.fn(async (_ref: ResponseContentRef, request: { expression: string }) => {
      if (request.expression === ".items[0]") return { kind: "value", value: { name: "alpha" } };
      throw new Error("Invalid jq expression: syntax error, unexpected end of expression at line 1");
    }),
    search: vi.fn(async (ref: ResponseContentRef, query: { text: string }) => {
      const text = BODIES[ref.id]!.toLowerCase();
      const matches = [];
      for (let at = text.indexOf(query.text); at >= 0; at = text.indexOf(query.text, at + 1)) {
        matches.push({ byteOffset: at, byteLength: query.text.length, snippet: query.text });
      }
      return { matches };
    }),
    release: vi.fn(async () => {}),
  };
}

const EXCHANGE = {
  response: { headers: [["content-type", "application/json"]] },
  content: reference("raw"),
} as unknown as ContentExchange;

function renderViewer(content: ReturnType<typeof fakeContent>, findQuery = "", exchange = EXCHANGE) {
  const services = { responseContent: content } as unknown as ApplicationServices;
  const ui = (query: string) => (
    <ApplicationServicesProvider services={services}>
      <LargeResponseViewer exchange={exchange} findQuery={query} />
    </ApplicationServicesProvider>
  );
  const view = render(ui(findQuery));
  return { rerender: (query: string) => view.rerender(ui(query)) };
}

const queryInput = () => screen.getByRole("textbox", { name: "jq large response query" });

describe("LargeResponseViewer", () => {
  it("brings the body back after a failed filter and after the filter is cleared", async () => {
    const content = fakeContent();
    renderViewer(content);
    await screen.findByText('"alpha"', { exact: false });

    const run = (expression: string) => {
      fireEvent.change(queryInput(), { target: { value: expression } });
      fireEvent.keyDown(queryInput(), { key: "Enter" });
    };
    run(".items[0]");
    expect(await screen.findByText("Showing filtered result.")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('"beta"', { exact: false })).not.toBeInTheDocument());

    // A failed filter shows its own message over the body, not the earlier filter's result.
    run(".items[");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Invalid jq expression: syntax error, unexpected end of expression at line 1",
    );
    await screen.findByText('"beta"', { exact: false });
    expect(screen.queryByText("Showing filtered result.")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Pretty" })).toHaveAttribute("aria-pressed", "true");
    // The formatted body was kept for going back, not given back to the store.
    expect(content.release).not.toHaveBeenCalledWith(expect.objectContaining({ id: "pretty" }));

    run(".items[0]");
    expect(await screen.findByText("Showing filtered result.")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    fireEvent.change(queryInput(), { target: { value: "" } });
    await screen.findByText('"beta"', { exact: false });
    expect(screen.queryByText("Showing filtered result.")).not.toBeInTheDocument();
    expect(content.format).toHaveBeenCalledTimes(1);
  });

  // Above the parse tier a query reads the whole body before it answers, natively and in the
  // streaming subset's words, so the next query is often asked for while one still runs.
  const REFUSAL = "jq selectors must start with a dot.";
  const VALUE = { kind: "value", value: { name: "alpha" } };
  it.each([
    ["a refusal on its way, then a valid query", "[.method, .path]", ".items[0]"],
    ["a valid query on its way, then a pipe into map", ".items[0]", ".items | map(.name)"],
    ["a refusal on its way, then a pipe into map", "[.method, .path]", ".items | map(.name)"],
  ])("answers the query run while %s, and drops the earlier answer", async (_name, first, second) => {
    const content = fakeContent();
    const answer = (expression: string) => (expression === ".items[0]" ? VALUE : Promise.reject(new Error(REFUSAL)));
    // The first query waits until the test lets it answer, as it does even after it was cancelled
    // when the native answer was already on its way; later ones answer at once.
    const waiting: Array<{ signal?: AbortSignal; settle(): void }> = [];
    const query = vi.fn((_ref: ResponseContentRef, request: { expression: string }, signal?: AbortSignal) => {
      if (waiting.length > 0) return Promise.resolve(answer(request.expression));
      return new Promise<typeof VALUE>((resolve, reject) =>
        waiting.push({ signal, settle: () => void Promise.resolve(answer(request.expression)).then(resolve, reject) }),
      );
    });
    renderViewer({ ...content, query });
    await screen.findByText('"beta"', { exact: false });

    fireEvent.change(queryInput(), { target: { value: first } });
    fireEvent.keyDown(queryInput(), { key: "Enter" });
    expect(await screen.findByText("Preparing response…")).toBeInTheDocument();
    fireEvent.change(queryInput(), { target: { value: second } });
    fireEvent.click(screen.getByRole("button", { name: "Run query" }));
    await waitFor(() => expect(query).toHaveBeenCalledTimes(2));
    expect(query.mock.calls.map(([, request]) => request.expression)).toEqual([first, second]);
    expect(waiting[0]!.signal?.aborted).toBe(true);

    const shows = async () => {
      await waitFor(() => expect(screen.queryByText("Preparing response…")).not.toBeInTheDocument());
      if (second === ".items[0]") {
        expect(await screen.findByText("Showing filtered result.")).toBeInTheDocument();
        expect(screen.queryByRole("alert")).not.toBeInTheDocument();
      } else {
        expect(await screen.findByRole("alert")).toHaveTextContent(new RegExp(`^${REFUSAL.replace(".", "\\.")}$`));
        await screen.findByText('"beta"', { exact: false });
        expect(screen.queryByText("Showing filtered result.")).not.toBeInTheDocument();
      }
    };
    await shows();
    await act(async () => waiting[0]!.settle());
    await shows();
  });

  it("finds in the formatted body, keeping Pretty and the line numbers", async () => {
    const content = fakeContent();
    const view = renderViewer(content);
    await screen.findByText('"beta"', { exact: false });

    act(() => view.rerender("beta"));
    await waitFor(() => expect(content.search).toHaveBeenCalled());
    expect(content.search.mock.calls.every(([ref]) => ref.id === "pretty")).toBe(true);
    expect(screen.getByRole("button", { name: "Pretty" })).toHaveAttribute("aria-pressed", "true");
    const row = (await screen.findByText("beta", { selector: "mark" })).closest("[data-index]") as HTMLElement;
    const line = PRETTY.split("\n").findIndex((text) => text.includes("beta")) + 1;
    expect(row.firstElementChild).toHaveTextContent(String(line));
    expect(row).toHaveTextContent(PRETTY.split("\n")[line - 1]!.trim());
    expect(row.querySelector("mark")).toHaveTextContent("beta");
  });

  it("loads the page near a hit that lies in the hidden middle of a shortened line", async () => {
    const content = fakeContent();
    const exchange = { ...EXCHANGE, content: reference("long") } as ContentExchange;
    renderViewer(content, "needle", exchange);
    expect(await screen.findByText("needle", { selector: "mark" })).toBeInTheDocument();
    expect(content.readLines).toHaveBeenLastCalledWith(
      expect.objectContaining({ id: "long" }),
      `preview:${LONG.indexOf("needle") - 64}`,
      1000,
      expect.anything(),
    );
  });
});
