import "fake-indexeddb/auto";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { DynamicExecutionBadge } from "./dynamic-execution-badge";
import { historyDateTime } from "./format";
import type { HistoryPort } from "@/model/history";
import { RequestHistoryPanel } from "./request-history-panel";
import { ResponseHistoryPopover } from "./response-history-popover";
import { historyFixture, seedHistory, storedEntry, type HistoryFixture } from "./testing/fixtures";

beforeAll(fillDomGaps);
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const DAY = 86_400_000;
const RETENTION_INPUT_INVALID = "Enter a whole number of days between 1 and 36500.";

function withHistory(history: unknown, ui: ReactNode) {
  const services = { persistence: { history } } as unknown as ApplicationServices;
  return <ApplicationServicesProvider services={services}>{ui}</ApplicationServicesProvider>;
}

function renderPanel(fixture: HistoryFixture, props: Partial<Parameters<typeof RequestHistoryPanel>[0]> = {}) {
  const onOpen = vi.fn();
  const view = render(
    withHistory(fixture.queue, <RequestHistoryPanel workspaceId={fixture.workspace} onOpen={onOpen} {...props} />),
  );
  return { ...view, onOpen };
}

const loaded = () => waitFor(() => expect(screen.queryByText("Loading history…")).not.toBeInTheDocument());
// A plain selector: role queries over hundreds of rows are too slow to poll.
const rowButtons = () => [...document.querySelectorAll<HTMLButtonElement>("li > button:first-child")];
const rowOf = (text: string) => screen.getByText(text).closest("li")!;

/** Noon of the local day `days` before today, so a run near midnight still lands on that day. */
function localNoon(daysAgo: number): number {
  const today = new Date();
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysAgo, 12).getTime();
}

describe("RequestHistoryPanel", () => {
  it("lists the workspace's executions under their days and opens the one clicked", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    await seedHistory(fixture, [
      storedEntry("gql", now, {
        kind: "graphql",
        method: "POST",
        url: "https://api.test/graphql",
        name: "Viewer",
        dynamicExecution: {
          variableName: "token",
          extraction: { status: "error", language: "jq", expression: ".t", error: "" },
        },
      }),
      storedEntry("get", localNoon(1), {
        name: "List users",
        url: "https://api.test/users",
        pinned: true,
        durationMs: 12.6,
        size: 2048,
      }),
      storedEntry("nameless", localNoon(3), { url: "", name: "", outcome: "error", status: null }),
      storedEntry("named", localNoon(3) - 1000, { url: "", name: "Only a name", method: "DELETE" }),
    ]);
    const user = userEvent.setup();
    const { onOpen } = renderPanel(fixture);
    await loaded();

    const groups = screen.getAllByRole("group");
    expect(groups.map((group) => within(group).getByRole("heading").textContent)).toEqual([
      "Today",
      "Yesterday",
      new Date(localNoon(3)).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" }),
    ]);
    expect(screen.getByRole("region", { name: "Workspace request history" })).toBeInTheDocument();
    expect(rowButtons().map((button) => button.textContent)).toEqual([
      expect.stringMatching(/^GQLhttps:\/\/api\.test\/graphql200/),
      expect.stringMatching(/^GEThttps:\/\/api\.test\/users200/),
      expect.stringMatching(/^GETUntitled requestError/),
      expect.stringMatching(/^DELETEOnly a name200/),
    ]);
    expect(screen.getByText("GQL")).toHaveClass("text-pink-500");
    const dynamicMark = within(rowOf("https://api.test/graphql")).getByRole("img", {
      name: "Dynamic vars execution · {{token}} · Extraction failed: No matching value",
    });
    expect(dynamicMark).toHaveAttribute(
      "title",
      "Dynamic vars execution · {{token}} · Extraction failed: No matching value",
    );
    expect(dynamicMark.querySelector("svg")).toHaveClass("text-accent-orange");
    expect(
      within(rowOf("https://api.test/users")).queryByRole("img", { name: /Dynamic vars/ }),
    ).not.toBeInTheDocument();
    expect(within(rowOf("https://api.test/users")).getByText("GET")).toHaveClass("text-method-get");
    expect(within(rowOf("https://api.test/users")).getByRole("img", { name: "Pinned execution" })).toBeInTheDocument();
    expect(rowButtons()[1]).toHaveAttribute(
      "title",
      [
        "List users",
        "GET https://api.test/users",
        `${historyDateTime(localNoon(1))} · 200 · 13 ms · 2.0 KB`,
        "Pinned",
      ].join("\n"),
    );
    expect(rowButtons()[2]!.title.split("\n")[2]).toBe(`${historyDateTime(localNoon(3))} · Error · 12 ms`);

    await user.click(rowButtons()[1]!);
    expect(onOpen).toHaveBeenCalledWith("get");
  });

  it("pins and deletes through the queue, and follows changes made from elsewhere", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    await seedHistory(fixture, [
      storedEntry("a", now - 1000, { url: "https://a.test/" }),
      storedEntry("b", now - 2000, { url: "https://b.test/" }),
    ]);
    const user = userEvent.setup();
    renderPanel(fixture);
    await loaded();

    await user.click(within(rowOf("https://a.test/")).getByRole("button", { name: "Pin execution" }));
    const unpin = await within(rowOf("https://a.test/")).findByRole("button", { name: "Unpin execution" });
    expect(unpin).toHaveAttribute("aria-pressed", "true");
    expect(unpin).toHaveAttribute("title", "Unpin execution");
    expect((await fixture.store.read(fixture.workspace, "a"))?.pinned).toBe(true);

    await user.click(within(rowOf("https://b.test/")).getByRole("button", { name: "Delete execution" }));
    const dialog = screen.getByRole("alertdialog", { name: "Confirm history change" });
    expect(dialog).toHaveTextContent("Delete this execution and its response? This cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(screen.getByText("https://b.test/")).toBeInTheDocument();

    await user.click(within(rowOf("https://b.test/")).getByRole("button", { name: "Delete execution" }));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("https://b.test/")).not.toBeInTheDocument());
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(await fixture.store.existing(fixture.workspace, ["a", "b"])).toEqual(["a"]);

    await act(() =>
      fixture.queue.append(fixture.workspace, {
        documentId: "doc-2",
        name: "Sent elsewhere",
        kind: "http",
        editor: { method: "PATCH", url: "https://elsewhere.test/" },
        response: null,
        error: "Cancelled",
        outcome: "cancelled",
        startedAt: now,
        durationMs: 1,
      }),
    );
    expect(await screen.findByText("https://elsewhere.test/")).toBeInTheDocument();
    expect(within(rowOf("https://elsewhere.test/")).getByText("Cancelled")).toHaveClass("sr-only");
  });

  it("shows entries whose start no date can hold under a placeholder, and deletes them", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    // Stored before appends refused such times; pinned, so that pruning keeps the ancient one.
    await seedHistory(fixture, [
      storedEntry("future", 1e17, { url: "https://future.test/" }),
      storedEntry("today", now, { url: "https://today.test/" }),
      storedEntry("ancient", -8.64e15 - 1, { url: "https://ancient.test/", pinned: true }),
      storedEntry("edge", 8.64e15, { url: "https://edge.test/" }),
    ]);
    const user = userEvent.setup();
    renderPanel(fixture);
    await loaded();

    const headings = screen.getAllByRole("group").map((group) => within(group).getByRole("heading").textContent);
    expect(headings).toEqual([
      "Unknown date",
      new Date(8.64e15).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" }),
      "Today",
      "Unknown date",
    ]);
    for (const url of ["https://future.test/", "https://ancient.test/"]) {
      const row = rowOf(url);
      const time = row.querySelector("time")!;
      expect(time).toHaveTextContent("--:--:--");
      expect(time).not.toHaveAttribute("datetime");
      expect(within(row).getAllByRole("button")[0]!.title.split("\n")[2]).toBe("Unknown date · 200 · 12 ms · 2.0 KB");
    }
    expect(rowOf("https://edge.test/").querySelector("time")).toHaveAttribute(
      "datetime",
      "+275760-09-13T00:00:00.000Z",
    );

    for (const url of ["https://future.test/", "https://ancient.test/"]) {
      await user.click(within(rowOf(url)).getByRole("button", { name: "Delete execution" }));
      await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
      await waitFor(() => expect(screen.queryByText(url)).not.toBeInTheDocument());
    }
    expect(await fixture.store.existing(fixture.workspace, ["future", "today", "ancient", "edge"])).toEqual([
      "today",
      "edge",
    ]);
  });

  it("clears one document's history, pinned entries included, and leaves the others", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    await seedHistory(fixture, [
      storedEntry("mine", now - 1, { documentId: "doc-1", pinned: true }),
      storedEntry("mine-too", now - 2, { documentId: "doc-1" }),
      storedEntry("theirs", now - 3, { documentId: "doc-2" }),
    ]);
    const user = userEvent.setup();
    renderPanel(fixture, { documentId: "doc-1" });
    await loaded();
    expect(screen.getByRole("region", { name: "Document request history" })).toBeInTheDocument();
    expect(rowButtons()).toHaveLength(2);

    await user.click(screen.getByRole("button", { name: "Clear document history" }));
    expect(screen.getByRole("alertdialog")).toHaveTextContent(
      "Delete all executions for this document, including pinned entries? This cannot be undone.",
    );
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("No requests yet. Sent requests appear here.")).toBeInTheDocument();
    expect(await fixture.store.existing(fixture.workspace, ["mine", "mine-too", "theirs"])).toEqual(["theirs"]);
  });

  it("asks before lowering the retention, saves a higher one at once, and refuses what is not a day count", async () => {
    const now = Date.now();
    const fixture = historyFixture({ now });
    await seedHistory(fixture, [
      storedEntry("recent", now - DAY, { url: "https://recent.test/" }),
      storedEntry("old", now - 10 * DAY, { url: "https://old.test/" }),
    ]);
    const settings = vi.spyOn(fixture.queue, "settings");
    const user = userEvent.setup();
    renderPanel(fixture);
    await loaded();
    expect(screen.getByText("https://old.test/")).toBeInTheDocument();

    const toggle = screen.getByRole("button", { name: "History retention" });
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    await user.click(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "true");
    const days = screen.getByLabelText("Keep history for (days)");
    expect(days).toHaveValue(30);
    expect(days).toHaveAttribute("name", "history-retention-days");

    for (const bad of ["0", "36501", "2.5", ""]) {
      await user.clear(days);
      if (bad !== "") await user.type(days, bad);
      await user.click(screen.getByRole("button", { name: "Save" }));
      expect(screen.getByRole("alert")).toHaveTextContent(RETENTION_INPUT_INVALID);
    }
    expect(settings.mock.calls.filter((call) => call.length > 1)).toEqual([]);

    await user.clear(days);
    await user.type(days, "7");
    await user.click(screen.getByRole("button", { name: "Save" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent("Delete unpinned entries older than 7 days? This cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Apply retention" }));
    await waitFor(() => expect(screen.queryByText("https://old.test/")).not.toBeInTheDocument());
    expect(screen.queryByLabelText("Keep history for (days)")).not.toBeInTheDocument();
    expect(await fixture.store.settings(fixture.workspace)).toEqual({ retentionDays: 7 });

    await user.click(toggle);
    await user.clear(screen.getByLabelText("Keep history for (days)"));
    await user.type(screen.getByLabelText("Keep history for (days)"), "60");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByLabelText("Keep history for (days)")).not.toBeInTheDocument());
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(await fixture.store.settings(fixture.workspace)).toEqual({ retentionDays: 60 });
  });

  it("searches 200 ms after the last keystroke, once, from the first page", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    await seedHistory(fixture, [
      storedEntry("u", now - 1, { url: "https://api.test/users" }),
      storedEntry("o", now - 2, { url: "https://api.test/orders" }),
    ]);
    renderPanel(fixture);
    await loaded();
    const list = vi.spyOn(fixture.queue, "list");
    const box = screen.getByRole("searchbox", { name: "Search request history" });
    expect(box).toHaveAttribute("placeholder", "URL, name, method, status…");

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    for (const text of ["u", "us", "use", " users "]) {
      fireEvent.change(box, { target: { value: text } });
      act(() => {
        vi.advanceTimersByTime(150);
      });
    }
    expect(list).not.toHaveBeenCalled();
    act(() => {
      vi.advanceTimersByTime(50);
    });
    vi.useRealTimers();
    expect(list.mock.calls).toEqual([
      [fixture.workspace, { documentId: undefined, search: "users", limit: 50, cursor: null }],
    ]);
    await waitFor(() => expect(rowButtons()).toHaveLength(1));
    expect(screen.getByText("https://api.test/users")).toBeInTheDocument();

    fireEvent.change(box, { target: { value: "nothing-like-it" } });
    expect(await screen.findByText("No matching requests.")).toBeInTheDocument();
  });

  it("loads one page more from the first page on each 'Load more requests'", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    await seedHistory(
      fixture,
      Array.from({ length: 210 }, (_, i) => storedEntry(`e${String(i).padStart(3, "0")}`, now - i * 1000)),
    );
    const user = userEvent.setup();
    renderPanel(fixture);
    await loaded();
    expect(rowButtons()).toHaveLength(50);
    const list = vi.spyOn(fixture.queue, "list");
    const loadMore = () => screen.getByText("Load more requests").closest("button")!;

    for (const expected of [100, 150, 200]) {
      list.mockClear();
      await user.click(loadMore());
      await waitFor(() => expect(rowButtons()).toHaveLength(expected), { timeout: 5_000 });
      expect(list.mock.calls.map(([, query]) => query?.cursor?.id ?? null)).toEqual(
        [null, "e049", "e099", "e149"].slice(0, expected / 50),
      );
    }
    expect(loadMore()).toBeEnabled();
    await user.click(loadMore());
    await waitFor(() => expect(rowButtons()).toHaveLength(210));
    expect(screen.queryByText("Load more requests")).not.toBeInTheDocument();
    // Two hundred rows take jsdom a few seconds to render.
  }, 90_000);

  it("shows a failed load with Retry, and a failed action with its message, keeping the confirmation", async () => {
    let listFailures = 1;
    let removeFailures = 1;
    const fixture = historyFixture({
      port: (store) => {
        const port = Object.create(store) as HistoryPort;
        port.list = async (workspace, query) => {
          if (listFailures-- > 0) throw new TypeError("Cannot read browser preview storage");
          return store.list(workspace, query);
        };
        port.remove = async (workspace, filter) => {
          if (removeFailures-- > 0) throw new Error("History database operation failed");
          return store.remove(workspace, filter);
        };
        return port;
      },
    });
    await seedHistory(fixture, [storedEntry("a", Date.now(), { url: "https://a.test/" })]);
    const user = userEvent.setup();
    renderPanel(fixture);

    expect(await screen.findByRole("alert")).toHaveTextContent("TypeError: Cannot read browser preview storage");
    expect(screen.queryByText(/No requests yet/)).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("https://a.test/")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Clear workspace history" }));
    expect(screen.getByRole("alertdialog")).toHaveTextContent(
      "Delete all workspace history, including pinned entries? This cannot be undone.",
    );
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(/^History database operation failed/));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("No requests yet. Sent requests appear here.")).toBeInTheDocument();
  });

  it("says so in a host without a history queue", () => {
    const fixture = historyFixture();
    // A bare port notifies no view; only the queue is a history for the views.
    render(withHistory(fixture.store, <RequestHistoryPanel workspaceId={fixture.workspace} onOpen={() => {}} />));
    expect(screen.getByText("History is unavailable in this host.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear workspace history" })).toBeDisabled();
    expect(screen.queryByText("Loading history…")).not.toBeInTheDocument();
  });

  it("in compact form marks the selected execution and shows status, duration and size only", async () => {
    const fixture = historyFixture();
    const now = Date.now();
    await seedHistory(fixture, [
      storedEntry("ok", now - 1, { status: 201, durationMs: 99.5, size: 10 }),
      storedEntry("bad", now - 2, { status: 503, durationMs: 3, size: 0 }),
      storedEntry("failed", now - 3, { status: null, outcome: "error", durationMs: 7 }),
    ]);
    renderPanel(fixture, { compact: true, selectedStartedAt: now - 2 });
    await loaded();
    expect(screen.queryByRole("searchbox")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "History retention" })).not.toBeInTheDocument();
    expect(rowButtons().map((button) => button.textContent?.replace(/\d\d:\d\d:\d\d$/, ""))).toEqual([
      "201100 ms · 10 B",
      "5033 ms · 0 B",
      "Error7 ms",
    ]);
    expect(within(rowButtons()[1]!).getByRole("img", { name: "Selected execution" })).toBeInTheDocument();
    expect(rowButtons()[1]).toHaveAttribute("aria-current", "true");
    expect(screen.getAllByRole("img", { name: "Selected execution" })).toHaveLength(1);
    expect(within(rowButtons()[1]!).getByText("503")).toHaveClass("text-status-server-error");
    expect(within(rowButtons()[0]!).getByText("201")).toHaveClass("text-status-success");
  });
});

describe("ResponseHistoryPopover", () => {
  it("shows a historical response's date, returns to the current one and opens entries, closing each time", async () => {
    const fixture = historyFixture();
    const startedAt = Date.now() - 5000;
    await seedHistory(fixture, [storedEntry("then", startedAt, { status: 418 })]);
    const onOpen = vi.fn();
    const onReturnCurrent = vi.fn();
    const user = userEvent.setup();
    render(
      withHistory(
        fixture.queue,
        <ResponseHistoryPopover
          workspaceId={fixture.workspace}
          documentId="doc-1"
          selectedId="then"
          historicalStartedAt={startedAt}
          onReturnCurrent={onReturnCurrent}
          onOpen={onOpen}
        />,
      ),
    );
    const trigger = screen.getByRole("button", { name: "Show response history" });
    expect(trigger).toHaveAttribute("aria-pressed", "true");
    expect(trigger).toHaveAttribute("title", `Historical response · ${historyDateTime(startedAt)}`);
    expect(within(trigger).getByLabelText("Historical response date")).toHaveTextContent(
      new Date(startedAt).toLocaleString(undefined, {
        month: "short",
        day: "numeric",
        hour: "2-digit",
        minute: "2-digit",
      }),
    );

    await user.click(trigger);
    await user.click(await screen.findByRole("button", { name: "Return to current" }));
    expect(onReturnCurrent).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("region", { name: "Document request history" })).not.toBeInTheDocument();

    await user.click(trigger);
    const panel = await screen.findByRole("region", { name: "Document request history" });
    await waitFor(() => expect(within(panel).getByRole("img", { name: "Selected execution" })).toBeInTheDocument());
    await user.click(within(panel).getByText("418").closest("button")!);
    expect(onOpen).toHaveBeenCalledWith("then");
    expect(screen.queryByRole("region", { name: "Document request history" })).not.toBeInTheDocument();
  });

  it("shows a placeholder for a historical response whose start no date can hold", () => {
    const fixture = historyFixture();
    render(
      withHistory(
        fixture.queue,
        <ResponseHistoryPopover
          workspaceId={fixture.workspace}
          documentId="doc-1"
          selectedId="future"
          historicalStartedAt={1e17}
          onOpen={() => {}}
        />,
      ),
    );
    const trigger = screen.getByRole("button", { name: "Show response history" });
    expect(trigger).toHaveAttribute("title", "Historical response · Unknown date");
    expect(within(trigger).getByLabelText("Historical response date")).toHaveTextContent("Unknown date");
  });

  it("for the current response is a plain history button without a way back", async () => {
    const fixture = historyFixture();
    const user = userEvent.setup();
    render(
      withHistory(
        fixture.queue,
        <ResponseHistoryPopover workspaceId={fixture.workspace} documentId="doc-1" onOpen={() => {}} />,
      ),
    );
    const trigger = screen.getByRole("button", { name: "Show response history" });
    expect(trigger).toHaveAttribute("aria-pressed", "false");
    expect(trigger).toHaveAttribute("title", "Show response history");
    expect(within(trigger).queryByLabelText("Historical response date")).not.toBeInTheDocument();
    await user.click(trigger);
    expect(await screen.findByText("No requests yet. Sent requests appear here.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Return to current" })).not.toBeInTheDocument();
  });
});

describe("DynamicExecutionBadge", () => {
  it.each([
    {
      what: "a failed jq extraction with its error",
      given: {
        variableName: "token",
        extraction: { status: "error", language: "jq", expression: ".token", error: "Cannot index number" },
      },
      title: "Dynamic vars execution · {{token}} · Extraction failed: Cannot index number",
      texts: [
        "jq extraction",
        ".token",
        "Extraction failed. Cannot index number",
        "The HTTP response is preserved below. An extraction failure is separate from the HTTP status.",
      ],
      failed: true,
    },
    {
      what: "a JSONPath extraction that matched nothing",
      given: {
        variableName: "id",
        extraction: { status: "error", language: "jsonpath", expression: "$.id", error: "" },
      },
      title: "Dynamic vars execution · {{id}} · Extraction failed: No matching value",
      texts: ["JSONPath extraction", "$.id", "The query did not match any response value."],
      failed: true,
    },
    {
      what: "a successful extraction",
      given: { variableName: "id", extraction: { status: "success", language: "jsonpath", expression: "$.id" } },
      title: "Dynamic vars execution · {{id}}",
      texts: ["JSONPath extraction", "Value extracted successfully."],
      failed: false,
    },
    {
      what: "a run without extraction",
      given: { variableName: "raw" },
      title: "Dynamic vars execution · {{raw}}",
      texts: [],
      failed: false,
    },
  ])("$what", async ({ given, title, texts, failed }) => {
    const user = userEvent.setup();
    render(<DynamicExecutionBadge dynamicExecution={given} />);
    const badge = screen.getByRole("button", { name: "Dynamic vars execution details" });
    expect(badge).toHaveAttribute("title", title);
    expect(badge).toHaveTextContent("Dynamic vars execution");
    expect(within(badge).queryByRole("img", { name: "Extraction failed" }) !== null).toBe(failed);
    expect(badge.classList.contains("text-accent-orange")).toBe(failed);

    await user.click(badge);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading")).toHaveTextContent("Dynamic vars execution");
    expect(dialog).toHaveTextContent(`Executed to resolve {{${given.variableName}}}.`);
    for (const text of texts) expect(dialog).toHaveTextContent(text);
    if (!failed) expect(dialog).not.toHaveTextContent("preserved below");
    if (!given.extraction) expect(dialog).not.toHaveTextContent("extraction");
  });
});
