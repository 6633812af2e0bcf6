// A response body shown before the code viewer and the XML library have arrived: each case
// starts from freshly loaded modules, so nothing an earlier case fetched is there yet.
import { render, screen, waitFor } from "@testing-library/react";
import type { InlineResponse } from "@/engine";
import { bytesToBase64 } from "@/lib/base64";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";

beforeAll(fillTextRangeRects);

function inline(text: string, contentType: string): InlineResponse {
  const bytes = new TextEncoder().encode(text);
  return {
    url: "https://api.test/items",
    status: 200,
    statusText: "OK",
    headers: [["content-type", contentType]],
    bodyBase64: bytesToBase64(bytes),
    text,
    size: bytes.length,
    durationMs: 40,
    timeline: {
      startedAtMs: 1_700_000_000_000,
      prepareMs: 2,
      waitingMs: 30,
      downloadMs: 8,
      completedAtMs: 1_700_000_000_040,
      request: { url: "https://api.test/items", method: "GET", headers: [], bodyBase64: null },
      followRedirects: true,
      usesCookieJar: false,
      timeoutMs: 60_000,
    },
  };
}

async function freshBodyView() {
  vi.resetModules();
  const [{ InlineResponseBody }, { loadedXmlLibrary }] = await Promise.all([
    import("./inline-response-body"),
    import("@/engine"),
  ]);
  expect(loadedXmlLibrary()).toBeUndefined();
  return InlineResponseBody;
}

const lines = () => Array.from(document.querySelectorAll(".cm-line")).map((line) => line.textContent);

describe("InlineResponseBody on first use", () => {
  // Pretty XML is written by the XML library: until it is here there is nothing to copy yet.
  it.each([
    [
      "pretty-prints an XML body",
      "<a><b>1</b><c/></a>",
      "application/xml",
      ["<a>", "  <b>1</b>", "  <c/>", "</a>"],
      false,
    ],
    ["pretty-prints a JSON body", '{"a":[1]}', "application/json", ["{", '  "a": [', "    1", "  ]", "}"], true],
    ["shows a text body as it came", "one\ntwo", "text/plain", ["one", "two"], true],
  ])("%s in the code viewer once it has loaded", async (_case, text, contentType, expected, copyAtOnce) => {
    const InlineResponseBody = await freshBodyView();
    render(<InlineResponseBody response={inline(text, contentType)} />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Copy response body" })).toHaveProperty("disabled", !copyAtOnce);
    expect(await screen.findByLabelText("Response body viewer")).toHaveAttribute("contenteditable", "false");
    await waitFor(() => expect(lines()).toEqual(expected));
    expect(screen.queryByText("Loading…")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Copy response body" })).toBeEnabled();
  });
});
