import { createRequest } from "@/model/workspace";
import type { EffectiveRequest } from "./effective-request";
import { substituteRequestVariables } from "./substitution";

const base = (patch: Partial<EffectiveRequest> = {}): EffectiveRequest => ({ ...createRequest(), ...patch });
const values = { userId: "7", host: "https://api.test", tenant: "acme", filter: '{"a":[1]}', q: "?page=2&size=10" };

describe("substituteRequestVariables", () => {
  it.each([
    [
      "a whole template takes its value's JSON type",
      '{"id":"{{userId}}","name":"user {{userId}}"}',
      { id: 7, name: "user 7" },
    ],
    [
      "an object value becomes an object",
      '{"where":" {{filter}} ","keys":{"{{userId}}":true}}',
      { where: { a: [1] }, keys: { "{{userId}}": true } },
    ],
    ["blank variables are an empty object", "  ", {}],
  ])("substitutes GraphQL variables as JSON: %s", (_name, variables, expected) => {
    const request = base({ graphql: { query: "query Q{u(id: {{userId}})}", variables, operationName: "" } });
    const result = substituteRequestVariables(request, values);
    expect(JSON.parse(result.graphql!.variables)).toEqual(expected);
    expect(result.graphql!.query).toBe("query Q{u(id: 7)}");
  });

  it("substitutes GraphQL variables that are not JSON as text", () => {
    const request = base({ graphql: { query: "", variables: "{id: {{userId}}", operationName: "" } });
    expect(substituteRequestVariables(request, values).graphql!.variables).toBe("{id: 7");
  });

  it("leaves the reserved trace names for the native side", () => {
    const request = base({
      traceHeaderTemplates: [{ name: "x-{{tenant}}", value: "{{ $traceparent }};t={{tenant}};{{$spanId}}" }],
    });
    expect(substituteRequestVariables(request, values).traceHeaderTemplates).toEqual([
      { name: "x-acme", value: "{{$traceparent}};t=acme;{{$spanId}}" },
    ]);
  });

  it("copies disabled rows untouched, undefined variables and all", () => {
    const request = base({
      headers: [
        { id: "header-1", name: "X-User", value: "{{userId}}", enabled: true },
        { id: "header-2", name: "X-Off", value: "{{nowhere}}", enabled: false },
      ],
    });
    expect(substituteRequestVariables(request, values).headers.map((row) => row.value)).toEqual(["7", "{{nowhere}}"]);
  });

  it("fails the whole pass on an undefined variable in an enabled field", () => {
    const request = base({ body: { ...createRequest().body, type: "text", text: "{{nowhere}}" } });
    expect(() => substituteRequestVariables(request, values)).toThrow("Variable “nowhere” is not defined.");
  });

  it("substitutes form rows but not the value of a file field", () => {
    const file = new File(["x"], "f.txt");
    const body = {
      ...createRequest().body,
      type: "form-data" as const,
      formData: [
        { id: "form-data-1", key: "t-{{tenant}}", value: "{{userId}}", enabled: true, contentType: "text/{{tenant}}" },
        {
          id: "form-data-2",
          key: "file",
          value: "{{keep}}",
          enabled: true,
          fieldType: "file" as const,
          attachment: file,
        },
      ],
    };
    const result = substituteRequestVariables(base({ body }), values).body.formData;
    expect(result[0]).toMatchObject({ key: "t-acme", value: "7", contentType: "text/acme" });
    expect(result[1]).toMatchObject({ value: "{{keep}}", attachment: file });
  });

  it("keeps query pairs that a variable brings into the URL, after the URL and before the own rows", () => {
    const request = base({
      url: "{{host}}/items{{q}}&size=5",
      params: [
        { id: "param-3", key: "size", value: "5", enabled: true },
        { id: "param-4", key: "", value: "", enabled: false },
      ],
    });
    const result = substituteRequestVariables(request, values);
    expect(result.url).toBe("https://api.test/items?page=2&size=10&size=5");
    expect(result.params).toEqual([
      { id: "param-5", key: "page", value: "2", enabled: true },
      { id: "param-3", key: "size", value: "5", enabled: true },
      { id: "param-4", key: "", value: "", enabled: false },
    ]);
  });
});
