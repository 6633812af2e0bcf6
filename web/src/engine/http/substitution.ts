// Substituting every template of an effective request, field by field, before it is compiled.
import type { FormRow, RequestBody } from "@/model/request-defaults";
import type { EffectiveRequest } from "./effective-request";
import { largestRowNumber } from "@/model/request-rows";
import { scanTemplateVariables, substituteVariables, type VariableValues } from "@/model/templates";
import { RESERVED_TRACE_TEMPLATES, type TraceHeaderTemplate } from "./tracing";
import { parseQueryRows } from "@/model/url-params";
import { parseJson } from "@/lib/json";

type Substitute = (text: string) => string;

function substituteRows<R extends { enabled: boolean }>(rows: readonly R[], fields: (row: R) => Partial<R>): R[] {
  return rows.map((row) => (row.enabled ? { ...row, ...fields(row) } : row));
}

function substituteBody(body: RequestBody, substitute: Substitute): RequestBody {
  switch (body.type) {
    case "json":
    case "xml":
    case "text":
      return { ...body, [body.type]: substitute(body[body.type]) };
    case "form-data":
    case "url-encoded": {
      const list = body.type === "form-data" ? "formData" : "urlEncoded";
      const rows = substituteRows<FormRow>(body[list], (row) => ({
        key: substitute(row.key),
        value: row.fieldType === "file" ? row.value : substitute(row.value),
        ...(row.contentType ? { contentType: substitute(row.contentType) } : {}),
      }));
      return { ...body, [list]: rows };
    }
    default:
      return body;
  }
}

/** Reserved trace names stay for the native side, written without inner spaces. */
function substituteTraceValue(value: string, substitute: Substitute): string {
  let out = "";
  let last = 0;
  for (const match of scanTemplateVariables(value)) {
    const reserved = RESERVED_TRACE_TEMPLATES.includes(match.name);
    out += value.slice(last, match.from) + (reserved ? `{{${match.name}}}` : substitute(match.text));
    last = match.to;
  }
  return out + value.slice(last);
}

const SINGLE_TEMPLATE = /^\s*\{\{[^{}]+\}\}\s*$/;

function substituteJsonStrings(value: unknown, substitute: Substitute): unknown {
  if (typeof value === "string") {
    const text = substitute(value);
    if (!SINGLE_TEMPLATE.test(value)) return text;
    const parsed = parseJson(text);
    return parsed ? parsed.value : text;
  }
  if (Array.isArray(value)) return value.map((item) => substituteJsonStrings(item, substitute));
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(
      Object.entries(value).map(([key, member]) => [key, substituteJsonStrings(member, substitute)]),
    );
  }
  return value;
}

/** GraphQL variables as JSON: a string that is one template alone takes its value's JSON type. */
function substituteGraphqlVariables(text: string, substitute: Substitute): string {
  const parsed = text.trim() === "" ? { value: {} } : parseJson(text);
  if (!parsed) return substitute(text);
  return JSON.stringify(substituteJsonStrings(parsed.value, substitute), null, 2);
}

export function substituteRequestVariables(request: EffectiveRequest, values: VariableValues): EffectiveRequest {
  const substitute: Substitute = (text) => substituteVariables(text, values);
  const url = substitute(request.url);
  const ownParams = substituteRows(request.params, (row) => ({
    key: substitute(row.key),
    value: substitute(row.value),
  }));
  const result: EffectiveRequest = {
    ...request,
    url,
    pathParams: substituteRows(request.pathParams, (row) => ({
      key: substitute(row.key),
      value: substitute(row.value),
    })),
    headers: substituteRows(request.headers, (row) => ({ name: substitute(row.name), value: substitute(row.value) })),
    body: substituteBody(request.body, substitute),
  };
  if (request.traceHeaderTemplates) {
    result.traceHeaderTemplates = request.traceHeaderTemplates.map((template): TraceHeaderTemplate => ({
      name: substitute(template.name),
      value: substituteTraceValue(template.value, substitute),
    }));
  }
  if (request.graphql) {
    result.graphql = {
      ...request.graphql,
      query: substitute(request.graphql.query),
      operationName: substitute(request.graphql.operationName),
      variables: substituteGraphqlVariables(request.graphql.variables, substitute),
    };
  }
  // Query pairs that only the URL holds (a base URL variable ending in a query, say) become rows,
  // so that rebuilding the query from the rows when compiling keeps them.
  const ownKeys = new Set(ownParams.map((row) => row.key));
  const largest = largestRowNumber(request.params, "param");
  const urlOnly = parseQueryRows(url, [])
    .filter((row) => row.enabled)
    .map((row) => ({ ...row, key: substitute(row.key), value: substitute(row.value) }))
    .filter((row) => !ownKeys.has(row.key))
    .map((row, index) => ({ ...row, id: `param-${largest + index + 1}` }));
  result.params = [...urlOnly, ...ownParams];
  return result;
}
