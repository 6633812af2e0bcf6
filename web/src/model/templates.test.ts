import { scanTemplateVariables, substituteVariables, templateSegments } from "@/model/templates";

function chain(length: number, prefix = "v"): Record<string, string> {
  const values: Record<string, string> = {};
  for (let index = 1; index <= length; index += 1) {
    values[`${prefix}${index}`] = index === length ? "end" : `{{${prefix}${index + 1}}}`;
  }
  return values;
}

describe("substituteVariables", () => {
  it.each([
    ["a trimmed name", "{{ a }}", { a: "x" }, "x"],
    ["an empty value", "[{{a}}]", { a: "" }, "[]"],
    ["values that use templates", "{{url}}/users", { url: "{{host}}:{{port}}", host: "h", port: "80" }, "h:80/users"],
    ["text that is not a template", "{{}} {{a} }", {}, "{{}} {{a} }"],
    ["a chain of 32", "{{v1}}", chain(32), "end"],
  ])("substitutes %s", (_name, text, values, expected) => {
    expect(substituteVariables(text, values)).toBe(expected);
  });

  it.each([
    ["an undefined name", "{{missing}}", {}, "Variable “missing” is not defined."],
    ["a name of one space", "{{ }}", {}, "Variable “ ” is not defined."],
    ["an inherited name", "{{toString}}", {}, "Variable “toString” is not defined."],
    ["a self reference", "{{a}}", { a: "x{{a}}" }, "Variable “a” contains a circular reference."],
    [
      "two variables naming each other",
      "{{a}}",
      { a: "{{b}}", b: "{{a}}" },
      "Variable “a” contains a circular reference.",
    ],
    ["an undefined name inside a cycle", "{{a}}", { a: "{{b}}", b: "{{c}}{{a}}" }, "Variable “c” is not defined."],
    ["a chain of 33", "{{v1}}", chain(33), "Variable “v33” contains a circular reference."],
  ])("refuses %s", (_name, text, values, message) => {
    expect(() => substituteVariables(text, values)).toThrow(message);
  });

  // Without reuse and the bound this would build 2^31 copies and never return; the test's own
  // time limit stands for "refused at once" rather than a speed goal.
  it("refuses a chain of doubled references that would expand to billions of characters", { timeout: 2000 }, () => {
    const values: Record<string, string> = { v32: "xxxxxxxx" };
    for (let index = 1; index < 32; index += 1) values[`v${index}`] = `{{v${index + 1}}}{{v${index + 1}}}`;
    expect(() => substituteVariables("{{v1}}", values)).toThrow(
      /^Variable “v\d+” expands to more than 16 MiB of text\. Check variables that repeat other variables\.$/,
    );
  });

  it("does not reuse an expansion where the nesting bound would fire", () => {
    // v1 expands within the bound at the top, but one level deeper its chain is too long.
    expect(() => substituteVariables("{{v1}}{{deep}}", { ...chain(32), deep: "{{v1}}" })).toThrow(
      "Variable “v32” contains a circular reference.",
    );
  });

  it("keeps a long text of its own while bounding what variables add", () => {
    const text = "x".repeat(17 * 1024 * 1024);
    expect(substituteVariables(`${text}{{a}}`, { a: "!" })).toHaveLength(text.length + 1);
  });
});

describe("scanning", () => {
  it("lists templates in order with trimmed names", () => {
    expect(scanTemplateVariables("a{{ x }}b{{y.z-1}}")).toEqual([
      { from: 1, to: 8, text: "{{ x }}", name: "x" },
      { from: 9, to: 18, text: "{{y.z-1}}", name: "y.z-1" },
    ]);
  });

  it("masks plain runs of a secret but keeps its templates readable", () => {
    expect(templateSegments("Bearer {{token}}!", true)).toEqual([
      { text: "•••••• ", variable: false },
      { text: "{{token}}", variable: true },
      { text: "•", variable: false },
    ]);
  });
});
