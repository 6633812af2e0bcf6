import { createEmptyBody, type RequestBody } from "@/model/request-defaults";
import { bodyBlob, bodyContentType, bodyDiagnostics, bodyProblem, prettifyBody, switchBodyType } from "./body";
import { loadXmlLibrary } from "./xml-library";

// The XML checks and conversions run on the XML library, which the interface fetches on first use.
beforeAll(async () => {
  await loadXmlLibrary();
});

const readText = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });

const XSI = 'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xs="http://www.w3.org/2001/XMLSchema"';

function jsonBody(json: string, autoConvert = true): RequestBody {
  return { ...createEmptyBody(), type: "json", json, autoConvert };
}

describe("JSON and XML conversion", () => {
  it.each([
    ["a list of scalars", [1, true, null, "s"]],
    ["nested and empty lists", { a: [[1, 2], [], [3]], b: [] }],
    ["one-element lists and empty objects", { a: [{ item: 5 }], b: {}, c: [{}] }],
    ["a list of a list", [[1]]],
    ["floats, empty text and markup characters", { v: { x: 1.5, s: "", t: 'a<b & "c"' } }],
    ["numbers too large for their short form", [1e21, -(2 ** 60), 1.5e-7]],
  ])("keeps %s through JSON → XML → JSON", (_name, value) => {
    const toXml = switchBodyType(jsonBody(JSON.stringify(value)), "xml");
    expect(toXml.notice).toBeNull();
    expect(toXml.conversion).toBe("converted");
    const back = switchBodyType(toXml.body, "json");
    expect(back.notice).toBeNull();
    expect(JSON.parse(back.body.json)).toEqual(value);
  });

  it("uses a single object member as the root element and wraps anything else", () => {
    const nested = switchBodyType(jsonBody('{"a":{"b":1}}'), "xml").body.xml;
    expect(nested).toBe(`<a ${XSI}>\n  <b xsi:type="xs:integer">1</b>\n</a>`);
    const scalar = switchBodyType(jsonBody('{"a":1}'), "xml").body.xml;
    expect(scalar).toBe(`<root ${XSI}>\n  <a xsi:type="xs:integer">1</a>\n</root>`);
  });

  it("converts nothing with auto-convert off and keeps both drafts", () => {
    const body = { ...jsonBody('{"a":1}', false), xml: "<x/>" };
    const result = switchBodyType(body, "xml");
    expect(result).toEqual({ body: { ...body, type: "xml" }, notice: null, conversion: null });
  });

  it("clears the target draft when the source is blank", () => {
    const result = switchBodyType({ ...jsonBody("  "), xml: "<old/>" }, "xml");
    expect(result.conversion).toBe("cleared");
    expect(result.body.xml).toBe("");
  });

  it.each([
    [
      "an invalid key",
      jsonBody('{"1st":1}'),
      "xml",
      'Could not convert JSON to XML: JSON key "1st" at $ is not a valid XML name.',
    ],
    ["invalid JSON", jsonBody("{"), "xml", "Could not convert JSON to XML: Fix the JSON errors before converting."],
    [
      "a comment",
      { ...createEmptyBody(), type: "xml", autoConvert: true, xml: "<a><!-- c --><b>1</b></a>" },
      "json",
      "Could not convert XML to JSON: XML with comments, CDATA or a doctype is kept in its original draft.",
    ],
    [
      "mixed text",
      { ...createEmptyBody(), type: "xml", autoConvert: true, xml: "<a>text<b>1</b></a>" },
      "json",
      "Could not convert XML to JSON: Mixed XML text cannot be converted without losing its order.",
    ],
  ] as const)("leaves the body as it was on %s", (_name, body, target, notice) => {
    const result = switchBodyType(body, target);
    expect(result.notice).toBe(notice);
    expect(result.body).toBe(body);
  });

  it("reads typed XML that was written by hand", () => {
    const xml = `<order ${XSI}><id xsi:type="xs:long">12</id><paid xsi:type="xs:boolean">1</paid><note xsi:nil="true"/><name>Ann &amp; Bob</name></order>`;
    const result = switchBodyType({ ...createEmptyBody(), type: "xml", autoConvert: true, xml }, "json");
    expect(JSON.parse(result.body.json)).toEqual({ order: { id: 12, paid: true, note: null, name: "Ann & Bob" } });
  });
});

describe("validation", () => {
  it("places JSON errors with the parser's code names", () => {
    expect(bodyDiagnostics("json", '{\n  "a": 1,\n}')[0]).toEqual({
      from: 12,
      to: 13,
      message: "Property Name Expected",
      severity: "error",
      line: 3,
      column: 1,
    });
    expect(bodyDiagnostics("json", "// x\n{}")[0]?.message).toBe("Invalid Comment Token");
  });

  it("places an XML error at the validator's line and column", () => {
    const [problem] = bodyDiagnostics("xml", "<a>\n<b></a>");
    expect(problem).toMatchObject({ line: 2, column: 4, to: problem!.from + 1 });
  });

  it.each([
    ["blank JSON", "json", "  "],
    ["text", "text", "{"],
  ] as const)("has nothing to say about %s", (_name, type, text) => {
    expect(bodyDiagnostics(type, text)).toEqual([]);
  });

  it.each([
    [
      "a value without a key",
      "form-data",
      { id: "form-data-1", key: "", value: "v", enabled: true },
      "A field name is required.",
    ],
    [
      "a file field without a file",
      "form-data",
      { id: "form-data-1", key: "f", value: "", enabled: true, fieldType: "file" as const, attachment: null },
      "Choose a file for each file field.",
    ],
    ["a disabled row", "url-encoded", { id: "url-encoded-1", key: "", value: "v", enabled: false }, null],
  ] as const)("refuses to send %s", (_name, type, row, problem) => {
    const body = { ...createEmptyBody(), type, formData: [row], urlEncoded: [row] } as RequestBody;
    expect(bodyProblem(body)).toBe(problem);
  });
});

describe("serialisation", () => {
  it("writes form-data with CRLF line breaks and escaped names", async () => {
    const file = new File(["PNG"], 'a"b.png', { type: "image/png" });
    const body: RequestBody = {
      ...createEmptyBody(),
      type: "form-data",
      boundary: "yorl-x",
      formData: [
        { id: "form-data-1", key: 'say "hi"', value: "one\ntwo", enabled: true },
        { id: "form-data-2", key: "upload", value: "", enabled: true, fieldType: "file", attachment: file },
        { id: "form-data-3", key: "off", value: "x", enabled: false },
      ],
    };
    const blob = bodyBlob(body)!;
    expect(blob.type).toBe("multipart/form-data; boundary=yorl-x");
    expect(await readText(blob)).toBe(
      [
        "--yorl-x",
        'Content-Disposition: form-data; name="say %22hi%22"',
        "Content-Type: text/plain",
        "",
        "one\r\ntwo",
        "--yorl-x",
        'Content-Disposition: form-data; name="upload"; filename="a%22b.png"',
        "Content-Type: image/png",
        "",
        "PNG",
        "--yorl-x--",
        "",
      ].join("\r\n"),
    );
  });

  it("form-encodes url-encoded rows", async () => {
    const body: RequestBody = {
      ...createEmptyBody(),
      type: "url-encoded",
      urlEncoded: [{ id: "url-encoded-1", key: "q", value: "a b&c", enabled: true }],
    };
    expect(await readText(bodyBlob(body)!)).toBe("q=a+b%26c");
  });

  it("sends nothing for a binary body without a file", () => {
    const body: RequestBody = { ...createEmptyBody(), type: "binary" };
    expect(bodyContentType(body)).toBe("application/octet-stream");
    expect(bodyBlob(body)).toBeNull();
  });
});

describe("pretty-printing", () => {
  it.each([
    [
      "JSON, keeping large numbers exactly",
      "json",
      '{"a":[1,12345678901234567890]}',
      '{\n  "a": [\n    1,\n    12345678901234567890\n  ]\n}',
    ],
    ["XML", "xml", "<a><b>1</b>\n   <c/></a>", "<a>\n  <b>1</b>\n  <c/>\n</a>"],
    ["XML that preserves space", "xml", "<a xml:space='preserve'> <b/> </a>", "<a xml:space='preserve'> <b/> </a>"],
    ["XML with mixed text", "xml", "<a>t<b/></a>", "<a>t<b/></a>"],
    [
      "XML with a doctype, which the writer would drop",
      "xml",
      '<!DOCTYPE a [<!ENTITY x "y">]><a><b>&x;</b></a>',
      '<!DOCTYPE a [<!ENTITY x "y">]><a><b>&x;</b></a>',
    ],
    ["invalid JSON", "json", '{"a":', '{"a":'],
  ] as const)("re-indents %s", (_name, type, text, expected) => {
    expect(prettifyBody(type, text)).toBe(expected);
  });

  it("keeps comments, CDATA and entities", () => {
    expect(prettifyBody("xml", "<a><!--c--><b><![CDATA[x<y]]></b><c>&amp;</c></a>")).toBe(
      "<a>\n  <!--c-->\n  <b><![CDATA[x<y]]>\n  </b>\n  <c>&amp;</c>\n</a>",
    );
  });
});
