import { describe, expect, it } from "vitest";
import { parseGraphqlEnvelope } from "./graphql-envelope";
import { PREVIEW_CONTENT_SECURITY_POLICY, withPreviewSecurityPolicy } from "./preview-policy";

function firstHeadElement(html: string) {
  const document = new DOMParser().parseFromString(html, "text/html");
  return { document, first: document.head.firstElementChild };
}

describe("withPreviewSecurityPolicy", () => {
  it.each([
    ["a document with a head", '<!doctype html><html><head lang="en"><title>t</title></head><body>x</body></html>'],
    [
      "a head tag in other letter case",
      "<HTML><HEAD><LINK rel=stylesheet href=http://127.0.0.1:9/a.css></HEAD></HTML>",
    ],
    ["a fragment without a head", "<p>hello</p><img src=http://127.0.0.1:9/a.png>"],
    [
      "a comment that names a head first",
      '<!-- <head> --><html><head><script src="http://127.0.0.1:9/a.js"></script></head></html>',
    ],
    [
      "markup in front of the real head",
      '<link rel=stylesheet href="http://127.0.0.1:9/a.css"><html><head></head></html>',
    ],
    ["a head inside a script string", "<script>var s = '<head>';</script><img src=http://127.0.0.1:9/b.png>"],
    ["a head in a textarea", "<textarea><head></textarea><img src=http://127.0.0.1:9/c.png>"],
  ])("puts the policy before every other element of %s", (_, html) => {
    const { document, first } = firstHeadElement(withPreviewSecurityPolicy(html));
    expect(first?.tagName).toBe("META");
    expect(first?.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(first?.getAttribute("content")).toBe(PREVIEW_CONTENT_SECURITY_POLICY);
    expect(document.querySelectorAll("meta[http-equiv]")).toHaveLength(1);
    // Nothing that loads comes before it in document order.
    const loaders = [...document.querySelectorAll("link, script, img")];
    for (const element of loaders) {
      expect(first!.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it("keeps the doctype, the head's attributes and its content", () => {
    const out = withPreviewSecurityPolicy(
      '<!DOCTYPE html><html><head data-x="1"><title>T</title></head><body>B</body></html>',
    );
    expect(out.startsWith("<!DOCTYPE html>")).toBe(true);
    const { document } = firstHeadElement(out);
    expect(document.head.getAttribute("data-x")).toBe("1");
    expect(document.title).toBe("T");
    expect(document.body.textContent).toBe("B");
  });
});

describe("parseGraphqlEnvelope", () => {
  it("keeps data, the errors with a message, and extensions", () => {
    expect(
      parseGraphqlEnvelope('{"data":{"a":1},"errors":[{"message":"x"}, 5, {"message": 3}],"extensions":null}'),
    ).toEqual({
      data: { value: { a: 1 } },
      errors: [{ message: "x" }],
      extensions: { value: null },
    });
    expect(parseGraphqlEnvelope('{"data":null}')).toEqual({ data: { value: null }, errors: [] });
  });

  it.each(["[1]", "nope", '"text"', "null"])("gives nothing for %s", (text) => {
    expect(parseGraphqlEnvelope(text)).toBeUndefined();
  });
});
