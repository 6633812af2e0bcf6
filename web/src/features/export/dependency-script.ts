// A request that takes values from other requests, exported as a Bash script: each source request
// runs first as a curl command whose output jq cuts down to the value and keeps in a shell
// variable, and the later commands build their URL, headers and body from those variables with jq.
// Dynamic values travel through compiling as marker texts of letters and digits only, which no
// encoding changes; writing the script turns each marker back into its variable. Every value
// reaches the shell single-quoted or as jq data, never as shell code.
import {
  authBinding,
  resolveAuthInheritance,
  type AuthContext,
  activeFormRows,
  compileRequest,
  MASK,
  type WorkspaceCookieJar,
  effectiveRequest,
  type EffectiveRequest,
  type WorkspaceRequestConfig,
  type RequestSnapshot,
  substituteRequestVariables,
} from "@/engine";
import type { AuthRecord } from "@/model/auth-defaults";
import { jqFilterFor } from "@/features/dynamic-variables";
import {
  kindOf,
  requestTemplateText,
  sourceEnvironmentOf,
  type DynamicVariable,
  type SourceDocument,
} from "@/features/dynamic-variables";
import { effectiveTransportSettings } from "@/model/request-defaults";
import { scanTemplateVariables, substituteVariables } from "@/model/templates";
import type { Variable } from "@/model/workspace";
import { base64ToBytes } from "@/lib/base64";
import { isSensitiveName } from "@/lib/sensitive-name";
import { withCookies } from "./prepare-request-code";
import { requestBodyText, sentUrl, shellQuote } from "./request-code";
import { errorMessage } from "@/lib/errors";

export const CYCLE_PREFIX = "Dynamic variable dependency cycle: ";

/** A failure met after the request was found to need dependencies: the dialog stays in script mode. */
export class DependencyScriptError extends Error {
  readonly dependencyFailure = true;
}

export function isDependencyFailure(error: unknown): boolean {
  return error instanceof DependencyScriptError;
}

export interface DependencyScriptOptions {
  rootId: string;
  environmentId: string | null;
  documents: readonly SourceDocument[];
  /**
   * The variables in force with an environment, its secrets read: an environment other than the
   * active one may not have been unlocked yet, and a script written with its secrets unread
   * would send them empty.
   */
  variablesForEnvironment: (environmentId: string | null) => readonly Variable[] | Promise<readonly Variable[]>;
  workspaceConfig?: WorkspaceRequestConfig;
  contextForDocument: (document: SourceDocument, environmentId: string | null) => AuthContext;
  cookieJar?: Pick<WorkspaceCookieJar, "ready" | "header">;
}

export interface DependencyScript {
  code: string;
  displayCode: string;
}

type Encoding = "url" | "path";

interface Binding {
  marker: string;
  name: string;
  encoding?: Encoding;
}

interface ScriptStep {
  document: EffectiveRequest;
  displayDraft: EffectiveRequest;
  originalUrl: string;
  request: RequestSnapshot;
  display: RequestSnapshot;
  bindings: Binding[];
  /** Headers that carry a credential: the auth binding's, secret rows, rows filled from secrets. */
  credentialHeaders: string[];
  variable?: DynamicVariable;
  name: string;
  rawJsonMarkers: Set<string>;
  typedJsonMarkers: Set<string>;
}

const MARKER = /yorldynamicvalue(\d+)(urlend|pathend|end)/g;
const marker = (index: number) => `yorldynamicvalue${index}end`;
const urlVariant = (plain: string) => `${plain.slice(0, -3)}urlend`;
const pathVariant = (plain: string) => `${plain.slice(0, -3)}pathend`;
const SINGLE_TEMPLATE = /^\s*\{\{[^{}]+\}\}\s*$/;

const quotedName = (name: string) => `"${name}"`;

/** Where in a JSON text the characters are inside a string, backslash escapes honoured. */
function insideJsonString(text: string): boolean[] {
  const inside: boolean[] = new Array<boolean>(text.length).fill(false);
  let open = false;
  for (let at = 0; at < text.length; at += 1) {
    const char = text[at]!;
    if (open) {
      inside[at] = true;
      if (char === "\\") {
        at += 1;
        if (at < text.length) inside[at] = true;
      } else if (char === '"') open = false;
    } else if (char === '"') {
      open = true;
      inside[at] = true;
    }
  }
  return inside;
}

/**
 * The credential fields of the auth, substituted, with every run of characters other than
 * markers masked.
 */
function maskedAuth(auth: AuthRecord, values: Record<string, string>): AuthRecord {
  const keep = (template: string) => {
    const text = substituteVariables(template, values);
    let out = "";
    let last = 0;
    for (const match of text.matchAll(MARKER)) {
      if (match.index > last) out += MASK;
      out += match[0];
      last = match.index + match[0].length;
    }
    return last < text.length ? out + MASK : out;
  };
  if (auth.type === "bearer") return { ...auth, bearer: { ...auth.bearer, token: keep(auth.bearer.token) } };
  if (auth.type === "basic")
    return { ...auth, basic: { username: keep(auth.basic.username), password: keep(auth.basic.password) } };
  if (auth.type === "api-key") return { ...auth, apiKey: { ...auth.apiKey, value: keep(auth.apiKey.value) } };
  return auth;
}

const hasMarker = (text: string) => new RegExp(MARKER.source).test(text);

function decodedBasic(value: string): string | null {
  const match = /^Basic\s+([A-Za-z0-9+/=]+)$/i.exec(value);
  if (!match) return null;
  try {
    return new TextDecoder().decode(base64ToBytes(match[1]!));
  } catch {
    return null;
  }
}

function withBinding(snapshot: RequestSnapshot, binding: { target: string; name: string; value: string }) {
  const lower = binding.name.toLowerCase();
  if (binding.target === "header") {
    return {
      ...snapshot,
      headers: snapshot.headers.map(([name, value]): [string, string] =>
        name.toLowerCase() === lower ? [name, binding.value] : [name, value],
      ),
    };
  }
  if (binding.target === "query") {
    const url = new URL(snapshot.url);
    url.searchParams.set(binding.name, binding.value);
    return { ...snapshot, url: url.toString() };
  }
  return {
    ...snapshot,
    headers: snapshot.headers.map(([name, value]): [string, string] => {
      if (name.toLowerCase() !== "cookie") return [name, value];
      const pairs = value.split(/;\s*/).map((pair) => {
        const equals = pair.indexOf("=");
        const key = equals < 0 ? pair : pair.slice(0, equals);
        return key === binding.name ? `${key}=${binding.value}` : pair;
      });
      return [name, pairs.join("; ")];
    }),
  };
}

/** Query variants go back to plain markers: their values are query components and get encoded. */
function plainQueryMarkers(url: string): string {
  const question = url.indexOf("?");
  if (question < 0) return url;
  return url.slice(0, question) + url.slice(question).replace(/yorldynamicvalue(\d+)urlend/g, "yorldynamicvalue$1end");
}

export async function buildDependencyScript(
  root: EffectiveRequest,
  rootContext: AuthContext,
  options: DependencyScriptOptions,
): Promise<DependencyScript | null> {
  const steps: ScriptStep[] = [];
  const bindings = new Map<string, Binding>();
  const names = new Map<number, string>();
  const usedShellNames = new Set<string>();
  let found = false;

  const shellName = (base: string) => {
    const stem = `yorl_${base.replace(/[^A-Za-z0-9_]/g, "_")}`;
    let name = stem;
    for (let suffix = 2; usedShellNames.has(name); suffix += 1) name = `${stem}_${suffix}`;
    usedShellNames.add(name);
    return name;
  };

  const planStep = async (
    document: SourceDocument,
    environmentId: string | null,
    chain: readonly string[],
    variable: DynamicVariable | undefined,
  ): Promise<ScriptStep> => {
    const key = `${document.id}:${environmentId ?? "none"}`;
    if (chain.includes(key)) throw new Error(`${CYCLE_PREFIX}${[...chain, key].join(" → ")}`);
    const name = shellName(variable ? variable.name.trim() : "request");
    const kind = kindOf(document);
    let request: EffectiveRequest =
      variable && options.workspaceConfig
        ? effectiveRequest(document.request, kind, options.workspaceConfig)
        : (document.request as EffectiveRequest);
    const context = variable ? options.contextForDocument(document, environmentId) : rootContext;
    const resolved = resolveAuthInheritance(request.auth, context);
    if (resolved.error !== undefined) throw new Error(resolved.error);
    request = { ...request, auth: resolved.auth };

    const scope = (await options.variablesForEnvironment(environmentId)).filter((v) => v.name.trim() !== "");
    const values: Record<string, string> = {};
    for (const candidate of scope) {
      if (candidate.enabled && candidate.kind === "static") values[candidate.name.trim()] = candidate.value ?? "";
    }

    const used = scanTemplateVariables(requestTemplateText(request)).map((match) => match.name);
    const usedSet = new Set<string>();
    for (let at = 0; at < used.length; at += 1) {
      const usedName = used[at]!;
      if (usedSet.has(usedName)) continue;
      usedSet.add(usedName);
      const named = scope.filter((candidate) => candidate.name.trim() === usedName);
      if (named.length > 1)
        throw new Error(`Variable ${quotedName(usedName)} has multiple definitions in the effective namespace.`);
      const only = named[0];
      if (!only) throw new Error(`Variable ${quotedName(usedName)} is not defined.`);
      if (!only.enabled) throw new Error(`Variable ${quotedName(usedName)} is disabled.`);
      if (only.kind === "static") used.push(...scanTemplateVariables(only.value ?? "").map((match) => match.name));
    }

    const dynamicNames = new Set<string>();
    for (const candidate of scope) {
      if (candidate.kind !== "dynamic-request" || !usedSet.has(candidate.name.trim())) continue;
      found = true;
      const variableName = candidate.name.trim();
      dynamicNames.add(variableName);
      const sourceEnvironment = sourceEnvironmentOf(candidate, environmentId ?? undefined) ?? null;
      const bindingKey = `${candidate.id}:${sourceEnvironment ?? "none"}`;
      let binding = bindings.get(bindingKey);
      if (!binding) {
        const source = options.documents.find((candidateDocument) => candidateDocument.id === candidate.documentId);
        if (!source) throw new Error(`Dynamic variable ${quotedName(variableName)} refers to a missing saved request.`);
        const sourceStep = await planStep(source, sourceEnvironment, [...chain, key], candidate);
        binding = { marker: marker(bindings.size), name: sourceStep.name };
        bindings.set(bindingKey, binding);
        names.set(bindings.size - 1, sourceStep.name);
      }
      values[variableName] = binding.marker;
    }

    const isMarkerTemplate = (template: string) => {
      try {
        const text = substituteVariables(template, values);
        return names.has(Number(/^yorldynamicvalue(\d+)end$/.exec(text)?.[1] ?? "-1")) ? text : null;
      } catch {
        return null;
      }
    };
    const rawJsonMarkers = new Set<string>();
    const typedJsonMarkers = new Set<string>();
    if (request.graphql) {
      try {
        const walk = (value: unknown) => {
          if (typeof value === "string") {
            const text = SINGLE_TEMPLATE.test(value) ? isMarkerTemplate(value.trim()) : null;
            if (text) typedJsonMarkers.add(text);
          } else if (Array.isArray(value)) value.forEach(walk);
          else if (typeof value === "object" && value !== null) Object.values(value).forEach(walk);
        };
        walk(JSON.parse(request.graphql.variables));
      } catch {
        // Variables that are no JSON go out as text; no marker in them is typed.
      }
    }
    if (request.body.type === "json") {
      const text = request.body.json;
      const inside = insideJsonString(text);
      let rebuilt = "";
      let last = 0;
      for (const match of scanTemplateVariables(text)) {
        const value = inside[match.from] ? null : isMarkerTemplate(match.text);
        if (value === null) continue;
        rawJsonMarkers.add(value);
        rebuilt += `${text.slice(last, match.from)}"${match.text}"`;
        last = match.to;
      }
      request = { ...request, body: { ...request.body, json: rebuilt + text.slice(last) } };
    }

    const stepBindings: Binding[] = [];
    const variants = (text: string, encoding: Encoding) =>
      text.replace(/yorldynamicvalue(\d+)end/g, (whole, index: string) => {
        if (!names.has(Number(index))) return whole;
        const variant = encoding === "url" ? urlVariant(whole) : pathVariant(whole);
        stepBindings.push({ marker: variant, name: names.get(Number(index))!, encoding });
        return variant;
      });
    // Sensitive values stay templates here, so that compiling masks them in the shown copy.
    const sensitive = (context.sensitiveVariableNames ?? []).filter(
      (sensitiveName) => !dynamicNames.has(sensitiveName),
    );
    const held = { ...values };
    sensitive.forEach((sensitiveName, index) => {
      if (held[sensitiveName] !== undefined) held[sensitiveName] = `yorlsecretvalue${index}end`;
    });
    const substituteKeepingSecrets = (text: string) =>
      substituteVariables(text, held).replace(
        /yorlsecretvalue(\d+)end/g,
        (_, index: string) => `{{${sensitive[Number(index)]}}}`,
      );
    const originalUrl = variants(substituteKeepingSecrets(request.url), "url");
    request = {
      ...request,
      url: originalUrl,
      pathParams: request.pathParams.map((row) =>
        row.enabled ? { ...row, value: variants(substituteKeepingSecrets(row.value), "path") } : row,
      ),
    };

    const compileContext: AuthContext = { ...context, variables: values, sensitiveVariableNames: sensitive };
    const compiled = await compileRequest(request, compileContext, { fileMode: "summary" });
    const { traceHeaders: _trace, tracePropagation: _propagation, bodySource: _source, ...real } = compiled.request;
    let revealed: RequestSnapshot = { ...real, url: plainQueryMarkers(real.url) };
    let display: RequestSnapshot = { ...compiled.displayRequest, url: plainQueryMarkers(compiled.displayRequest.url) };

    const substituted = substituteRequestVariables(request, values);
    const masked = maskedAuth(request.auth, values);
    const maskedBinding = authBinding(masked, revealed.url, { ...compileContext, variables: {} }).binding;
    if (maskedBinding) {
      const shown = maskedBinding.value.startsWith("Basic ")
        ? (decodedBasic(maskedBinding.value) ?? "")
        : maskedBinding.value;
      if (hasMarker(shown)) display = withBinding(display, maskedBinding);
    }

    if (options.cookieJar && request.useCookieJar) {
      await options.cookieJar.ready();
      const jarText = options.cookieJar.header(revealed.url, "strict");
      revealed = withCookies(revealed, jarText, false);
      display = withCookies(display, jarText, true);
    }

    const maskedValues = { ...values };
    for (const sensitiveName of sensitive)
      if (maskedValues[sensitiveName] !== undefined) maskedValues[sensitiveName] = MASK;
    const step: ScriptStep = {
      document: substituted,
      displayDraft: substituteRequestVariables(request, maskedValues),
      originalUrl,
      request: revealed,
      display,
      bindings: stepBindings,
      credentialHeaders: compiled.sensitiveHeaders,
      ...(variable ? { variable } : {}),
      name,
      rawJsonMarkers,
      typedJsonMarkers,
    };
    steps.push(step);
    return step;
  };

  try {
    await planStep(
      { id: options.rootId, name: "Request", kind: root.graphql ? "graphql" : "http", request: root },
      options.environmentId,
      [],
      undefined,
    );
    if (!found) return null;
    return { code: writeScript(steps, names, false), displayCode: writeScript(steps, names, true) };
  } catch (error) {
    if (!found) throw error;
    const message = errorMessage(error, "Could not build the script.");
    throw new DependencyScriptError(message);
  }
}

// Writing the script

type TextMode = "text" | "url" | "form";

interface Writer {
  names: ReadonlyMap<number, string>;
  /** Shell variables the current jq call reads. */
  used: Set<string>;
}

function textExpression(text: string, mode: TextMode, writer: Writer): string {
  const pieces: string[] = [];
  let last = 0;
  for (const match of text.matchAll(MARKER)) {
    const name = writer.names.get(Number(match[1]));
    if (name === undefined) continue;
    if (match.index > last) pieces.push(JSON.stringify(text.slice(last, match.index)));
    writer.used.add(name);
    const encode = mode === "form" || (mode === "url" && match[2] !== "urlend");
    pieces.push(`($${name} | tostring${encode ? " | @uri" : ""})`);
    last = match.index + match[0].length;
  }
  if (last < text.length) pieces.push(JSON.stringify(text.slice(last)));
  return pieces.length === 0 ? '""' : pieces.join(" + ");
}

function jqCall(program: string, writer: Writer, compact = false): string {
  const variables = [...writer.used].map((name) => `--argjson ${name} "$${name}"`);
  return `"$(${["jq", compact ? "-cn" : "-nr", ...variables, shellQuote(program)].join(" ")})"`;
}

function knownMarker(text: string, names: ReadonlyMap<number, string>): boolean {
  return [...text.matchAll(MARKER)].some((match) => names.has(Number(match[1])));
}

function shellValue(text: string, mode: TextMode, names: ReadonlyMap<number, string>): string {
  if (!knownMarker(text, names)) return shellQuote(text);
  const writer: Writer = { names, used: new Set() };
  const program = textExpression(text, mode, writer);
  return jqCall(program, writer);
}

function jsonExpression(value: unknown, step: ScriptStep, writer: Writer): string {
  if (typeof value === "string") {
    const plain = /^yorldynamicvalue(\d+)end$/.exec(value);
    const name = plain ? writer.names.get(Number(plain[1])) : undefined;
    if (name !== undefined && step.rawJsonMarkers.has(value)) {
      writer.used.add(name);
      return `($${name} | if type == "string" then fromjson else . end)`;
    }
    if (name !== undefined && step.typedJsonMarkers.has(value)) {
      writer.used.add(name);
      return `($${name} | if type == "string" then (try fromjson catch .) else . end)`;
    }
    return textExpression(value, "text", writer);
  }
  if (Array.isArray(value)) return `[${value.map((item) => jsonExpression(item, step, writer)).join(", ")}]`;
  if (typeof value === "object" && value !== null) {
    const members = Object.entries(value).map(([key, member]) => {
      const keyText = knownMarker(key, writer.names) ? `(${textExpression(key, "text", writer)})` : JSON.stringify(key);
      // jq takes only a term as an object value; parentheses make any expression one.
      return `${keyText}: (${jsonExpression(member, step, writer)})`;
    });
    return `{${members.join(", ")}}`;
  }
  return JSON.stringify(value);
}

const headerValue = (snapshot: RequestSnapshot, name: string) =>
  snapshot.headers.find(([header]) => header.toLowerCase() === name)?.[1] ?? "";

function bodyLines(step: ScriptStep, number: number, display: boolean, names: ReadonlyMap<number, string>): string[] {
  const snapshot = display ? step.display : step.request;
  const draft = display ? step.displayDraft : step.document;
  if (draft.body.type === "binary") return [`  --data-binary "@$YORL_FILE_${number}"`];
  if (draft.body.type === "form-data") {
    return activeFormRows(draft.body).map((row, index) =>
      row.fieldType === "file"
        ? `  --form ${shellValue(`${row.key}=`, "text", names)}"@$(printf '%s' "$YORL_FILE_${number}_${index + 1}" | jq -Rs .)"`
        : `  --form-string ${shellValue(`${row.key}=${row.value}`, "text", names)}`,
    );
  }
  const text = requestBodyText(snapshot);
  if (text === "") return [];
  if (headerValue(snapshot, "content-type").toLowerCase().includes("application/json") && knownMarker(text, names)) {
    try {
      const writer: Writer = { names, used: new Set() };
      const program = jsonExpression(JSON.parse(text), step, writer);
      return [`  --data-raw ${jqCall(program, writer, true)}`];
    } catch {
      // A body that is no JSON after all goes out as its text.
    }
  }
  // --data-raw: a text that starts with "@" is sent as it is, not read as a file name.
  return [`  --data-raw ${shellValue(text, draft.body.type === "url-encoded" ? "form" : "text", names)}`];
}

/**
 * The URL line. A URL that starts with a dynamic value (a base URL from another request) is
 * rebuilt by jq: the base's own path gets the rest of the request's path, the base's own query
 * pairs stay unless the request sets the same name, and the request's pairs follow.
 */
function urlLine(step: ScriptStep, url: string, names: ReadonlyMap<number, string>): string {
  const lead = /^yorldynamicvalue(\d+)urlend/.exec(step.originalUrl);
  const baseName = lead ? names.get(Number(lead[1])) : undefined;
  if (!lead || baseName === undefined) return `  ${shellValue(sentUrl(url), "url", names)}`;
  // Compiling put a scheme before the marker; the base brings its own.
  let text = url.replace(/^https?:\/\//, "");
  const afterMarker = text.slice(lead[0].length);
  const originalAfter = step.originalUrl.slice(lead[0].length);
  const lonePath = /^\/(?=[?#]|$)/;
  if (lonePath.test(afterMarker) && !lonePath.test(originalAfter)) text = lead[0] + afterMarker.slice(1);
  const hash = text.indexOf("#");
  const beforeHash = hash < 0 ? text : text.slice(0, hash);
  const question = beforeHash.indexOf("?");
  if (question < 0) return `  ${shellValue(text, "url", names)}`;
  const rest = beforeHash.slice(lead[0].length, question);
  const fragment = hash < 0 ? "" : text.slice(hash);
  const pairs = beforeHash
    .slice(question + 1)
    .split("&")
    .filter((pair) => pair !== "");
  const writer: Writer = { names, used: new Set([baseName]) };
  const program = [
    `($${baseName} | tostring) as $base`,
    `(${textExpression(rest, "url", writer)}) as $rest`,
    `[${pairs.map((pair) => textExpression(pair, "form", writer)).join(", ")}] as $pairs`,
    `($pairs | map(split("=")[0])) as $names`,
    `($base | index("#")) as $hash`,
    `(if $hash == null then $base else $base[:$hash] end) as $front`,
    `(if $hash == null then "" else $base[$hash:] end) as $baseFragment`,
    `($front | index("?")) as $question`,
    `(if $question == null then $front else $front[:$question] end) as $path`,
    `(if $question == null then [] else ($front[$question + 1:] | split("&") | map(select(. != "" and ((split("=")[0]) as $name | [$names[] | select(. == $name)] | length == 0)))) end) as $own`,
    `$path + $rest + "?" + (($own + $pairs) | join("&")) + ${fragment === "" ? "$baseFragment" : JSON.stringify(fragment)}`,
  ].join(" | ");
  return `  ${jqCall(program, writer)}`;
}

/** Headers curl itself leaves out when a redirect goes to another origin. */
const DROPPED_BY_CURL = new Set(["authorization", "cookie"]);

/**
 * The first line: curl follows redirects as the request does where its options can say so.
 * --max-redirs counts as the maximum does, --proto-redir keeps an https request from going to
 * http, and curl drops Authorization and Cookie at another origin on its own. Any other
 * credential header would go along to wherever a redirect points, so a step that sends one
 * does not follow redirects at all.
 */
function curlLine(step: ScriptStep): { line: string; follows: boolean } {
  const settings = effectiveTransportSettings(step.document);
  const carried = step.request.headers.some(([name]) => {
    const lower = name.toLowerCase();
    if (DROPPED_BY_CURL.has(lower)) return false;
    return isSensitiveName(name) || step.credentialHeaders.some((header) => header.toLowerCase() === lower);
  });
  const parts = ["curl --silent --show-error --globoff"];
  const follows = settings.followRedirects && !carried;
  if (follows) {
    parts.push("--location", `--max-redirs ${settings.maxRedirects}`);
    if (/^https:\/\//i.test(step.request.url)) parts.push("--proto-redir =https");
  }
  return { line: parts.join(" "), follows };
}

function stepText(step: ScriptStep, number: number, display: boolean, names: ReadonlyMap<number, string>): string {
  const snapshot = display ? step.display : step.request;
  const draft = display ? step.displayDraft : step.document;
  const { line, follows } = curlLine(step);
  const body = bodyLines(step, number, display, names);
  // With --request curl keeps the method on every hop; left out, curl picks POST for a body and
  // GET without one, and turns a POST into GET after 301, 302 and 303 as the request would.
  const implied = body.length > 0 ? snapshot.method === "POST" : snapshot.method === "GET";
  const lines = [line, ...(follows && implied ? [] : [`  --request ${shellQuote(snapshot.method)}`])];
  for (const [name, value] of snapshot.headers) {
    if (draft.body.type === "form-data" && name.toLowerCase() === "content-type") continue;
    const basic = name.toLowerCase() === "authorization" ? decodedBasic(value) : null;
    if (basic !== null && knownMarker(basic, names)) lines.push(`  --user ${shellValue(basic, "text", names)}`);
    else lines.push(`  --header ${shellValue(`${name}: ${value}`, "text", names)}`);
  }
  lines.push(...body);
  lines.push(urlLine(step, snapshot.url, names));
  if (!step.variable) return lines.join(" \\\n");
  const filter = jqFilterFor(step.variable.expression, step.variable.language);
  return `${step.name}=$(\n${lines.map((line) => `  ${line}`).join(" \\\n")} |\n  jq -c ${shellQuote(filter)}\n)`;
}

function writeScript(steps: readonly ScriptStep[], names: ReadonlyMap<number, string>, display: boolean): string {
  return steps.map((step, index) => stepText(step, index + 1, display, names)).join(" &&\n\n");
}
