import { createEmptyBody, type RequestBody } from "@/model/request-defaults";

// Each case loads the modules afresh, so the XML library starts not fetched.
async function fresh() {
  vi.resetModules();
  const [library, body] = await Promise.all([import("./xml-library"), import("./body")]);
  return { ...library, ...body };
}

const json: RequestBody = { ...createEmptyBody(), type: "json", json: '{"a": 1}', autoConvert: true };

afterEach(() => {
  vi.doUnmock("./xml-conversion");
});

describe("the XML library fetched on first use", () => {
  it("is not there before its first load, and the XML checks say so instead of answering", async () => {
    const { loadedXmlLibrary, bodyDiagnostics, switchBodyType, switchConverts, loadXmlLibrary } = await fresh();
    expect(loadedXmlLibrary()).toBeUndefined();
    expect(() => bodyDiagnostics("xml", "<a/>")).toThrow("The XML library is still loading.");
    expect(bodyDiagnostics("json", "{}")).toEqual([]);
    expect(switchConverts(json, "xml")).toBe(true);
    expect(switchBodyType(json, "xml").notice).toBe("Could not convert JSON to XML: The XML library is still loading.");

    const loading = loadXmlLibrary();
    expect(loadXmlLibrary()).toBe(loading);
    const library = await loading;
    expect(loadedXmlLibrary()).toBe(library);
    expect(bodyDiagnostics("xml", "<a/>")).toEqual([]);
    expect(switchBodyType(json, "xml").conversion).toBe("converted");
  });

  it("tells why a fetch failed, and fetches anew on the next call", async () => {
    vi.doMock("./xml-conversion", () => {
      throw new Error("Importing a module script failed.");
    });
    const { loadXmlLibrary, loadedXmlLibrary, switchBodyType } = await fresh();
    await expect(loadXmlLibrary()).rejects.toThrow(/^The XML library could not be loaded: ./);
    expect(switchBodyType(json, "xml").notice).toMatch(
      /^Could not convert JSON to XML: The XML library could not be loaded: ./,
    );

    vi.doUnmock("./xml-conversion");
    const library = await loadXmlLibrary();
    expect(loadedXmlLibrary()).toBe(library);
    expect(switchBodyType(json, "xml").conversion).toBe("converted");
  });

  it.each([
    ["a JSON body to XML", json, "xml", true],
    ["an XML body to JSON", { ...json, type: "xml", xml: "<a/>" }, "json", true],
    ["without auto-convert", { ...json, autoConvert: false }, "xml", false],
    ["a blank document", { ...json, json: "  " }, "xml", false],
    ["to a form", json, "form-data", false],
    ["to the same type", json, "json", false],
  ] as const)("knows whether switching %s needs the library", async (_case, body, target, needed) => {
    const { switchConverts } = await fresh();
    expect(switchConverts(body, target)).toBe(needed);
  });
});
