// Reading a pasted cURL command line into a request: words split as a shell would, the options
// a copied command usually carries, the body and authentication inferred, and header values that
// look like credentials set apart so that they become sensitive variables.
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import type { HeaderRow, Request, Variable, Workspace } from "@/model/workspace";
import { isHttpToken } from "@/lib/http-token";
import { createEmptyBody, type RequestBody } from "@/model/request-defaults";
import { parseQueryRows } from "@/model/url-params";

export const NOT_CURL = "Clipboard content is not a cURL command.";
export const UNTERMINATED_QUOTE = "The cURL command contains an unterminated quote.";
export const METHOD_MISSING = "The cURL request method is missing.";
export const URL_MISSING = "The cURL command does not contain a URL.";
export const invalidHeader = (value: string) => `Invalid cURL header: ${value === "" ? "empty header" : value}.`;
export const invalidMethod = (value: string) => `The cURL request method "${value}" is not a valid HTTP method.`;

export interface CurlSecret {
  headerId: string;
  headerName: string;
  value: string;
}

export interface CurlParseResult {
  request: Request;
  secrets: CurlSecret[];
}

const API_KEY_NAME =
  /^(x[-_])?(apikey|api-key|api_key|apitoken|api-token|api_token|accesstoken|access-token|access_token|authtoken|auth-token|auth_token|token)$/i;
const SENSITIVE_HEADER =
  /^(authorization|proxy-authorization|cookie|set-cookie)$|apikey|api-key|api_key|token|secret|password/i;

export function looksLikeCurl(text: string): boolean {
  return /^\s*(\$\s*)?curl(\.exe)?(\s|$)/i.test(text);
}

/** Splits the command into words as a POSIX shell would, without expansions. */
export function splitCurlWords(text: string): string[] {
  const words: string[] = [];
  let word = "";
  let quote: "'" | '"' | null = null;
  const source = text.trim();
  for (let i = 0; i < source.length; i += 1) {
    const char = source[i]!;
    if (char === "\\" && quote !== "'") {
      if (i + 1 >= source.length) {
        word += "\\";
        continue;
      }
      const next = source[++i]!;
      if (next === "\n") continue;
      if (next === "\r" && source[i + 1] === "\n") {
        i += 1;
        continue;
      }
      word += next;
      continue;
    }
    if (quote) {
      if (char === quote) quote = null;
      else word += char;
      continue;
    }
    if (char === "'" || char === '"') {
      quote = char;
      continue;
    }
    // A line break that no backslash continues ends the command: whatever follows is another
    // command pasted with it, not more options of this one.
    if (char === "\n" || char === "\r") break;
    if (/\s/.test(char)) {
      if (word !== "") words.push(word);
      word = "";
      continue;
    }
    word += char;
  }
  if (quote) throw new Error(UNTERMINATED_QUOTE);
  if (word !== "") words.push(word);
  return words;
}

interface Option {
  short?: string;
  long: string[];
}

/** The option's value when the word at `index` is that option; `consumed` tells whether the next word was its value. */
function readOption(
  words: readonly string[],
  index: number,
  option: Option,
): { value: string; consumed: boolean } | null {
  const word = words[index]!;
  if (word === option.short || option.long.includes(word)) return { value: words[index + 1] ?? "", consumed: true };
  for (const long of option.long)
    if (word.startsWith(`${long}=`)) return { value: word.slice(long.length + 1), consumed: false };
  if (option.short?.length === 2 && word.startsWith(option.short) && word.length > 2) {
    return { value: word.slice(2), consumed: false };
  }
  return null;
}

const OPTIONS = {
  request: { short: "-X", long: ["--request"] },
  header: { short: "-H", long: ["--header"] },
  user: { short: "-u", long: ["--user"] },
  bearer: { long: ["--oauth2-bearer"] },
  agent: { short: "-A", long: ["--user-agent"] },
  referer: { short: "-e", long: ["--referer"] },
  cookie: { short: "-b", long: ["--cookie"] },
  data: { short: "-d", long: ["--data", "--data-raw", "--data-binary", "--data-ascii"] },
  dataUrlencode: { long: ["--data-urlencode"] },
  url: { long: ["--url"] },
  get: { short: "-G", long: ["--get"] },
  head: { short: "-I", long: ["--head"] },
  skipped: { short: "-m", long: ["--max-time", "--connect-timeout", "--proxy"] },
} satisfies Record<string, Option>;

/** How cURL escapes a value: every byte but letters, digits and - . _ ~ as %XX. */
function curlEscape(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (char) => `%${char.charCodeAt(0).toString(16).toUpperCase()}`);
}

/**
 * --data-urlencode as cURL sends it: "name=content" encodes the content, "=content" and a value
 * without "=" encode the whole; a file form ("@file", "name@file") is kept as written, since
 * files are never read.
 */
function urlencodeData(value: string): string {
  const separator = value.search(/[=@]/);
  if (separator >= 0 && value[separator] === "@") return value;
  if (separator < 0) return curlEscape(value);
  const name = value.slice(0, separator);
  const content = curlEscape(value.slice(separator + 1));
  return name === "" ? content : `${name}=${content}`;
}

function decodeBase64Utf8(text: string): string {
  try {
    const bytes = Uint8Array.from(atob(text), (char) => char.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return "";
  }
}

function authFromHeader(value: string): AuthRecord | null {
  const basic = /^basic\s+(\S+)\s*$/i.exec(value);
  if (basic) {
    const decoded = decodeBase64Utf8(basic[1]!);
    const colon = decoded.indexOf(":");
    if (colon < 0) return null;
    const record = createDefaultAuth();
    record.type = "basic";
    record.basic = { username: decoded.slice(0, colon), password: decoded.slice(colon + 1) };
    return record;
  }
  const scheme = /^(\S+)\s+(\S+)$/.exec(value.trim());
  if (!scheme || !isHttpToken(scheme[1]!)) return null;
  const record = createDefaultAuth();
  record.type = "bearer";
  record.bearer = { prefix: scheme[1]!, token: scheme[2]! };
  return record;
}

function bearerAuth(token: string | null): AuthRecord | null {
  if (token === null) return null;
  const record = createDefaultAuth();
  record.type = "bearer";
  record.bearer = { prefix: "Bearer", token };
  return record;
}

/** --user text split at its first colon; a user name alone would make cURL prompt, so it is not used. */
function basicAuth(user: string | null): AuthRecord | null {
  const colon = user?.indexOf(":") ?? -1;
  if (user === null || colon < 0) return null;
  const record = createDefaultAuth();
  record.type = "basic";
  record.basic = { username: user.slice(0, colon), password: user.slice(colon + 1) };
  return record;
}

function apiKeyAuth(name: string, value: string, placement: "header" | "query"): AuthRecord {
  const record = createDefaultAuth();
  record.type = "api-key";
  record.apiKey = { name, value, placement };
  return record;
}

/** Takes the first API-key pair out of the URL's query; the fragment stays. */
function takeQueryApiKey(url: string): { url: string; name: string; value: string } | null {
  const hash = url.indexOf("#");
  const fragment = hash < 0 ? "" : url.slice(hash);
  const base = hash < 0 ? url : url.slice(0, hash);
  const question = base.indexOf("?");
  if (question < 0) return null;
  const params = new URLSearchParams(base.slice(question + 1));
  const found = [...params].find(([name, value]) => API_KEY_NAME.test(name) && value !== "");
  if (!found) return null;
  params.delete(found[0]);
  const rest = params.toString();
  return {
    url: `${base.slice(0, question)}${rest === "" ? "" : `?${rest}`}${fragment}`,
    name: found[0],
    value: found[1],
  };
}

function bodyFor(data: string, headers: readonly HeaderRow[]): RequestBody {
  const body = createEmptyBody();
  const contentType = (headers.find((row) => row.name.toLowerCase() === "content-type")?.value ?? "").toLowerCase();
  if (contentType.includes("json")) return { ...body, type: "json", json: data };
  if (contentType === "" || contentType.includes("x-www-form-urlencoded")) {
    const rows = [...new URLSearchParams(data)].map(([key, value], index) => ({
      id: `url-encoded-${index + 1}`,
      key,
      value,
      enabled: true,
    }));
    return {
      ...body,
      type: "url-encoded",
      urlEncoded: [...rows, { id: `url-encoded-${rows.length + 1}`, key: "", value: "", enabled: false }],
    };
  }
  return { ...body, type: "text", text: data };
}

export function parseCurlCommand(text: string, base: Request): CurlParseResult {
  const words = splitCurlWords(text);
  if (words[0] === "$") words.shift();
  const program = words.shift()?.toLowerCase();
  if (program !== "curl" && program !== "curl.exe") throw new Error(NOT_CURL);

  let method: string | null = null;
  let url: string | null = null;
  let user: string | null = null;
  let bearer: string | null = null;
  let getMode = false;
  let head = false;
  const headers: HeaderRow[] = [];
  const data: string[] = [];
  const addHeader = (name: string, value: string) =>
    headers.push({ id: `header-${headers.length + 1}`, name, value, enabled: true });

  for (let i = 0; i < words.length; i += 1) {
    const word = words[i]!;
    const take = (option: Option, apply: (value: string) => void): boolean => {
      const read = readOption(words, i, option);
      if (!read) return false;
      if (read.consumed) i += 1;
      apply(read.value);
      return true;
    };
    if (
      take(OPTIONS.request, (value) => {
        if (value === "") throw new Error(METHOD_MISSING);
        const upper = value.toUpperCase();
        if (!isHttpToken(upper)) throw new Error(invalidMethod(value));
        method = upper;
      }) ||
      take(OPTIONS.header, (value) => {
        const colon = value.indexOf(":");
        if (colon < 1) throw new Error(invalidHeader(value));
        // "Name:" with nothing after it is how cURL is told not to send that header at all.
        const headerValue = value.slice(colon + 1).trim();
        if (headerValue !== "") addHeader(value.slice(0, colon).trim(), headerValue);
      }) ||
      take(OPTIONS.user, (value) => (user = value)) ||
      take(OPTIONS.bearer, (value) => (bearer = value)) ||
      take(OPTIONS.agent, (value) => addHeader("User-Agent", value)) ||
      take(OPTIONS.referer, (value) => addHeader("Referer", value)) ||
      take(OPTIONS.cookie, (value) => {
        if (value.includes("=")) addHeader("Cookie", value);
      }) ||
      take(OPTIONS.data, (value) => data.push(value)) ||
      take(OPTIONS.dataUrlencode, (value) => data.push(urlencodeData(value))) ||
      take(OPTIONS.url, (value) => (url = value))
    ) {
      continue;
    }
    if (word === "-G" || word === "--get") getMode = true;
    else if (word === "-I" || word === "--head") head = true;
    else if (take(OPTIONS.skipped, () => {})) continue;
    else if (!word.startsWith("-") && url === null) url = word;
  }
  if (url === null) throw new Error(URL_MISSING);
  let target: string = url;

  const joined = data.join("&");
  if (getMode && data.length > 0) target += (target.includes("?") ? "&" : "?") + joined;
  const body = data.length > 0 && !getMode ? bodyFor(joined, headers) : createEmptyBody();

  let headerAuth: AuthRecord | null = null;
  const authorization = headers.find((row) => row.name.toLowerCase() === "authorization");
  if (authorization) {
    headerAuth = authFromHeader(authorization.value);
    if (headerAuth) headers.splice(headers.indexOf(authorization), 1);
  }
  let headerKey: AuthRecord | null = null;
  if (!headerAuth) {
    const keyRow = headers.find((row) => API_KEY_NAME.test(row.name) && row.value !== "");
    if (keyRow) {
      headers.splice(headers.indexOf(keyRow), 1);
      headerKey = apiKeyAuth(keyRow.name, keyRow.value, "header");
    }
  }
  let queryKey: AuthRecord | null = null;
  if (!headerAuth && !headerKey) {
    const key = takeQueryApiKey(target);
    if (key) {
      target = key.url;
      queryKey = apiKeyAuth(key.name, key.value, "query");
    }
  }
  const auth = headerAuth ?? bearerAuth(bearer) ?? basicAuth(user) ?? headerKey ?? queryKey;

  const secrets = headers
    .filter((row) => row.enabled && row.value !== "" && SENSITIVE_HEADER.test(row.name))
    .map((row) => ({ headerId: row.id, headerName: row.name, value: row.value }));
  const request: Request = {
    ...base,
    method: method ?? (head ? "HEAD" : data.length > 0 && !getMode ? "POST" : "GET"),
    url: target,
    params: parseQueryRows(target, base.params),
    headers,
    body,
    auth: auth ?? createDefaultAuth(),
  };
  return { request, secrets };
}

function variableName(header: string): string {
  const cleaned = header
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
  return `curl_${cleaned === "" ? "secret" : cleaned}`;
}

/** Moves the secrets into new sensitive variables, referenced from their headers as {{name}}. */
export function curlSecretsToVariables(
  result: CurlParseResult,
  workspace: Pick<Workspace, "variables" | "environments">,
  globalVariables: readonly Variable[],
): { request: Request; variables: Variable[] } {
  if (result.secrets.length === 0) return { request: result.request, variables: [] };
  const taken = new Set(
    [
      ...globalVariables,
      ...workspace.variables,
      ...workspace.environments.flatMap((environment) => environment.variables),
    ]
      .map((variable) => variable.name.trim())
      .filter((name) => name !== ""),
  );
  const variables: Variable[] = [];
  const names = new Map<string, string>();
  for (const secret of result.secrets) {
    const base = variableName(secret.headerName);
    let name = base;
    for (let n = 2; taken.has(name); n += 1) name = `${base}_${n}`;
    taken.add(name);
    names.set(secret.headerId, name);
    variables.push({
      id: crypto.randomUUID(),
      name,
      enabled: true,
      sensitive: true,
      kind: "static",
      value: secret.value,
    });
  }
  const headers = result.request.headers.map((row) => {
    const name = names.get(row.id);
    return name === undefined ? row : { ...row, value: `{{${name}}}`, secret: true };
  });
  return { request: { ...result.request, headers }, variables };
}
