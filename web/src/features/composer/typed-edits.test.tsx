// What was typed into the request is what every action on it finds: the fields hold their typing
// until it pauses, and anything that acts on the request first has it written. Keys come as a
// fast typist's do, 25 ms apart, on a clock of the test's own, so no pause ever comes by itself.
import "fake-indexeddb/auto";
import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef, useState } from "react";
import type { HistoryExecution } from "@/features/persistence";
import { loadCookieJars } from "@/engine";
import { startLoopbackServer, type LoopbackServer } from "@/engine/http/testing/loopback";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
import { flushPendingEdits } from "@/lib/pending-edits";
import { createRequest, type Request } from "@/model/workspace";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { RequestComposer } from "./request-composer";
import { type RequestViewActions } from "./request-document-view";
import type { RequestSectionId } from "./sections";
import { LoopbackRequestView } from "./testing/loopback-view";
import { TYPING_PAUSE_MS } from "@/fields/use-pending-text";

beforeAll(fillTextRangeRects);
afterEach(() => vi.useRealTimers());

/** The test's own clock from here on: only the test moves it. */
const ownClock = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

/** Keys as a fast typist presses them into the field: down, the text, up, and 25 ms to the next. */
function typeFast(field: HTMLElement, text: string) {
  const input = field as HTMLInputElement;
  act(() => input.focus());
  for (const key of text) {
    fireEvent.keyDown(input, { key });
    fireEvent.change(input, { target: { value: input.value + key } });
    fireEvent.keyUp(input, { key });
    act(() => {
      vi.advanceTimersByTime(25);
    });
  }
}

/** Keys that were typed before a press but reach the page after it: they go where the focus is by then. */
function lateKeys(text: string) {
  for (const key of text) {
    const target = document.activeElement ?? document.body;
    fireEvent.keyDown(target, { key });
    if (target instanceof HTMLInputElement) fireEvent.change(target, { target: { value: target.value + key } });
    fireEvent.keyUp(target, { key });
    act(() => {
      vi.advanceTimersByTime(25);
    });
  }
}

/** A pointer press as the browser makes it: focus moves unless the press is refused, then the click. */
function press(element: HTMLElement) {
  if (fireEvent.mouseDown(element)) act(() => element.focus());
  fireEvent.mouseUp(element);
  fireEvent.click(element);
}

/** A key pressed and released in whatever has the focus. */
function key(init: KeyboardEventInit) {
  const target = document.activeElement ?? document.body;
  fireEvent.keyDown(target, init);
  fireEvent.keyUp(target, init);
}

function ComposerHarness({
  initial = createRequest(),
  section: firstSection = "query",
  onCommit,
}: {
  initial?: Request;
  section?: RequestSectionId;
  onCommit: (draft: Request) => void;
}) {
  const [draft, setDraft] = useState(initial);
  const [section, setSection] = useState<RequestSectionId>(firstSection);
  const [code, setCode] = useState(false);
  return (
    <ApplicationServicesProvider services={completeApplicationServices(createBrowserPreviewServices())}>
      <RequestComposer
        draft={draft}
        onDraftChange={(next) => {
          setDraft(next);
          onCommit(next);
        }}
        onSend={() => {}}
        sending={false}
        elapsed={0}
        authContext={{}}
        activeSection={section}
        onSectionChange={setSection}
        urlInvalid={false}
        kind="http"
        workspaceConfig={{ headers: [], auth: [] }}
        onImportCurl={() => {}}
        onOpenCode={() => setCode(true)}
        onOpenLink={() => {}}
      />
      {/* What the request code dialog would be given, read as it is drawn. */}
      {code && <output aria-label="Exported URL">{draft.url}</output>}
      <button type="button">Elsewhere</button>
    </ApplicationServicesProvider>
  );
}

const URL_TYPED = "api.test/items/:id?q=a&page=2";

describe("a URL typed fast", () => {
  const actions: Array<[string, (unmount: () => void) => void]> = [
    ["pressing the Auth tab", () => press(screen.getByRole("tab", { name: /^Auth/ }))],
    ["pressing the Body tab", () => press(screen.getByRole("tab", { name: /^Body/ }))],
    ["opening the request code", () => press(screen.getByRole("button", { name: "Open request code" }))],
    ["pressing something else", () => press(screen.getByRole("button", { name: "Elsewhere" }))],
    [
      "leaving the field by keyboard",
      () => {
        key({ key: "Tab" });
        act(() => screen.getByRole("button", { name: "Send" }).focus());
      },
    ],
    [
      "pressing Enter",
      () => {
        key({ key: "Enter" });
        fireEvent.submit(screen.getByRole("form", { name: "Request" }));
      },
    ],
    ["closing the window", () => act(() => flushPendingEdits())],
    ["closing the document", (unmount) => unmount()],
  ];

  it.each(actions)("is in the request, written once, on %s right after the last key", (_name, action) => {
    ownClock();
    const commits: Request[] = [];
    const { unmount } = render(<ComposerHarness onCommit={(draft) => commits.push(draft)} />);
    typeFast(screen.getByLabelText("Request URL"), URL_TYPED);
    // Thirty keys drew the field alone: nothing went into the request yet.
    expect(commits).toEqual([]);
    action(unmount);
    expect(commits).toHaveLength(1);
    expect(commits[0]!.url).toBe(URL_TYPED);
    expect(commits[0]!.params.map((row) => [row.key, row.value])).toEqual([
      ["q", "a"],
      ["page", "2"],
      ["", ""],
    ]);
    expect(commits[0]!.pathParams.map((row) => row.key)).toEqual(["id"]);
  });

  it("shows in the tab's panel and in the request code what was typed", () => {
    ownClock();
    render(<ComposerHarness section="auth" onCommit={() => {}} />);
    typeFast(screen.getByLabelText("Request URL"), URL_TYPED);
    press(screen.getByRole("tab", { name: /^Params/ }));
    expect(screen.getByRole("tab", { name: /^Params/ })).toHaveTextContent("Params3");
    expect(screen.getByRole("region", { name: "Path params" })).toBeInTheDocument();
    press(screen.getByRole("button", { name: "Open request code" }));
    expect(screen.getByRole("status", { name: "Exported URL" })).toHaveTextContent(URL_TYPED);
  });

  it("keeps the keyboard in the field when a section tab is pressed, so keys still on their way land there", () => {
    ownClock();
    const commits: Request[] = [];
    render(<ComposerHarness onCommit={(draft) => commits.push(draft)} />);
    const field = screen.getByLabelText("Request URL");
    typeFast(field, "api.test/it");
    press(screen.getByRole("tab", { name: /^Auth/ }));
    expect(screen.getByRole("tab", { name: /^Auth/ })).toHaveAttribute("aria-selected", "true");
    expect(field).toHaveFocus();
    lateKeys("ems");
    press(screen.getByRole("tab", { name: /^Body/ }));
    expect(commits.map((draft) => draft.url)).toEqual(["api.test/it", "api.test/items"]);
  });

  it("is written when the typing pauses, once, and a shortcut in the field writes it before the workbench sees the key", () => {
    ownClock();
    const commits: Request[] = [];
    render(<ComposerHarness onCommit={(draft) => commits.push(draft)} />);
    const field = screen.getByLabelText("Request URL");
    typeFast(field, "api.test/a");
    // The last key was 25 ms ago.
    act(() => {
      vi.advanceTimersByTime(TYPING_PAUSE_MS - 25 - 1);
    });
    expect(commits).toEqual([]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(commits.map((draft) => draft.url)).toEqual(["api.test/a"]);

    const seenBySave: string[] = [];
    const save = () => seenBySave.push(commits.at(-1)!.url);
    document.addEventListener("keydown", save);
    try {
      typeFast(field, "/b");
      key({ key: "s", ctrlKey: true });
    } finally {
      document.removeEventListener("keydown", save);
    }
    expect(seenBySave.at(-1)).toBe("api.test/a/b");
    expect(commits.map((draft) => draft.url)).toEqual(["api.test/a", "api.test/a/b"]);
  });
});

describe("other fields typed fast", () => {
  it("a header's name and value are in the request when the Body tab is pressed", () => {
    ownClock();
    const commits: Request[] = [];
    render(<ComposerHarness section="headers" onCommit={(draft) => commits.push(draft)} />);
    typeFast(screen.getByLabelText("header name"), "X-Trace");
    // The click into the value field leaves the name: it is written then.
    press(screen.getByLabelText("header value"));
    typeFast(screen.getByLabelText("Value for X-Trace"), "abc-123");
    press(screen.getByRole("tab", { name: /^Body/ }));
    expect(commits.at(-1)!.headers.filter((row) => row.name !== "")).toMatchObject([
      { name: "X-Trace", value: "abc-123", enabled: true },
    ]);
  });

  it("a body's text is in the request when the Headers tab is pressed", async () => {
    const commits: Request[] = [];
    const initial = { ...createRequest(), body: { ...createRequest().body, type: "json" as const, json: "" } };
    render(<ComposerHarness initial={initial} section="body" onCommit={(draft) => commits.push(draft)} />);
    const content = await screen.findByLabelText("JSON request body");
    const view = EditorView.findFromDOM(content)!;
    ownClock();
    act(() => view.focus());
    for (const typed of '{"a": 1}') {
      act(() => view.dispatch(view.state.replaceSelection(typed)));
      act(() => {
        vi.advanceTimersByTime(25);
      });
    }
    expect(commits).toEqual([]);
    press(screen.getByRole("tab", { name: /^Headers/ }));
    expect(commits).toHaveLength(1);
    expect(commits[0]!.body.json).toBe('{"a": 1}');
  });
});

describe("the body editor's own controls", () => {
  it("convert the text just typed, also when the click leaves the focus in the editor", async () => {
    const commits: Request[] = [];
    const base = createRequest().body;
    const initial = { ...createRequest(), body: { ...base, type: "json" as const, json: "", autoConvert: true } };
    render(<ComposerHarness initial={initial} section="body" onCommit={(draft) => commits.push(draft)} />);
    const view = EditorView.findFromDOM(await screen.findByLabelText("JSON request body"))!;
    ownClock();
    act(() => view.focus());
    for (const typed of '{"a": 1}') {
      act(() => view.dispatch(view.state.replaceSelection(typed)));
      act(() => {
        vi.advanceTimersByTime(25);
      });
    }
    fireEvent.click(screen.getByRole("tab", { name: "XML" }));
    expect(commits.at(-1)!.body.type).toBe("xml");
    expect(commits.at(-1)!.body.xml).toMatch(/<a xsi:type="xs:integer">1<\/a>/);
    expect(screen.getByText("Converted JSON → XML.")).toBeInTheDocument();
  });
});

describe("a URL typed fast and sent at once", () => {
  beforeAll(() => loadCookieJars());
  let server: LoopbackServer;
  beforeAll(async () => {
    server = await startLoopbackServer();
    server.route("/echo", (received) => ({ status: 200, body: `echo ${received.url}` }));
  });
  afterAll(() => server.close());

  /** What the workbench's own send (its shortcut, the palette) calls. */
  const actions = createRef<RequestViewActions>();

  const ViewHarness = ({ history }: { history: HistoryExecution[] }) => (
    <LoopbackRequestView origin={server.origin} history={history} actionsRef={actions} />
  );

  it.each([
    ["the Send button", () => press(screen.getByRole("button", { name: "Send" }))],
    [
      "Enter in the field",
      () => {
        key({ key: "Enter" });
        fireEvent.submit(screen.getByRole("form", { name: "Request" }));
      },
    ],
    ["the workbench's send, the field still focused", () => act(() => actions.current!.send())],
  ])("goes out whole by %s", async (_name, send) => {
    const history: HistoryExecution[] = [];
    render(<ViewHarness history={history} />);
    ownClock();
    typeFast(screen.getByLabelText("Request URL"), "{{host}}/echo?typed=fast");
    send();
    vi.useRealTimers();
    await waitFor(() => expect(screen.getByTestId("response")).toHaveTextContent("echo /echo?typed=fast"));
    await waitFor(() => expect(history).toHaveLength(1));
    expect((history[0]!.editor as Request).url).toBe("{{host}}/echo?typed=fast");
  });
});
