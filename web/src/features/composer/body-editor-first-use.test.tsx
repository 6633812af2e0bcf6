// The body editor before the XML library has arrived: each case starts from freshly loaded
// modules, so nothing an earlier case fetched is there yet.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { createEmptyBody, type RequestBody } from "@/model/request-defaults";

beforeAll(fillTextRangeRects);

async function freshModules() {
  vi.resetModules();
  const [{ BodyEditor }, { loadedXmlLibrary }] = await Promise.all([import("./body-editor"), import("@/engine")]);
  expect(loadedXmlLibrary()).toBeUndefined();
  return BodyEditor;
}

const footer = () => screen.getByTestId("body-status");

describe("BodyEditor before the XML library has arrived", () => {
  it("holds the XML verdict and Format until the library checks the body", async () => {
    const BodyEditor = await freshModules();
    const body: RequestBody = { ...createEmptyBody(), type: "xml", xml: "<a><b></a>" };
    render(<BodyEditor body={body} onBodyChange={() => {}} />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(footer()).toHaveTextContent("XML · UTF-8");
    expect(footer()).not.toHaveTextContent(/Valid|Invalid/);
    expect(screen.getByRole("button", { name: "Format XML" })).toBeDisabled();

    expect(await within(footer()).findByRole("button", { name: "Invalid XML" })).toBeInTheDocument();
    expect(footer()).toHaveTextContent("Ln 1, Col");
    expect(await screen.findByLabelText("XML request body")).toBeInTheDocument();
    expect(screen.queryByText("Loading…")).not.toBeInTheDocument();
  });

  it("converts JSON to XML once the library arrives, from the body as it is by then", async () => {
    const BodyEditor = await freshModules();
    const onBodyChange = vi.fn();
    const json = (text: string): RequestBody => ({ ...createEmptyBody(), type: "json", json: text, autoConvert: true });
    const { rerender } = render(<BodyEditor body={json('{"a": 1}')} onBodyChange={onBodyChange} />);
    fireEvent.click(screen.getByRole("tab", { name: "XML" }));
    // The body changes while the library is on its way: the conversion takes the newer text.
    rerender(<BodyEditor body={json('{"b": 2}')} onBodyChange={onBodyChange} />);

    expect(await screen.findByText("Converted JSON → XML.")).toBeInTheDocument();
    const converted = onBodyChange.mock.calls.at(-1)![0] as RequestBody;
    expect(converted.type).toBe("xml");
    expect(converted.xml).toMatch(/<b xsi:type="xs:integer">2<\/b>/);
    expect(converted.xml).not.toContain("<a");
    expect(onBodyChange).toHaveBeenCalledTimes(1);
  });
});
