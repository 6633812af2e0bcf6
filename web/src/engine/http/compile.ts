// Compiling an effective request into what the native side sends, with a display copy in which
// every secret is masked, and sending it: token first when OAuth needs one, then the transport
// wrapper, and the staged body files released whatever happens.
import {
  ACCESS_TOKEN_EXPIRED,
  authBinding,
  resolveAuthInheritance,
  type AuthBinding,
  type AuthContext,
} from "../auth/auth-binding";
import { planToken } from "../auth/token-plan";
import { noteSent, originDestination, SecretRefusedError, sentSlot } from "../auth/door";
import type { AuthRecord, OAuthToken } from "@/model/auth-defaults";
import { prepareGraphqlRequest } from "../graphql/prepare";
import type { HttpTransportOptions } from "@/services";
import { bodyBlob, bodyProblem } from "./body";
import { loadXmlLibrary } from "./xml-library";
import type { WorkspaceCookieJar } from "./workspace-cookie-jar";
import { effectiveTransportSettings } from "@/model/request-defaults";
import { headerRowsWithAuth, paramRowsWithAuth, type EffectiveRequest } from "./effective-request";
import type { RequestSnapshot } from "./exchange";
import { substituteRequestVariables } from "./substitution";
import {
  blobToBase64,
  releaseStagedFiles,
  stageRequestBody,
  summaryOfSource,
  type BodySource,
  type RequestBodies,
  type RequestFileRef,
  type StagingOptions,
} from "./staging";
import {
  maskCookieValues,
  parseHttpUrl,
  performExchange,
  type BodySummary,
  type CompiledHttpRequest,
  type ExchangeOptions,
  type ExchangeResult,
  type HeaderPair,
} from "./transport";
import { applyPathParams, normalizeUrlScheme, rebuildUrlQuery } from "@/model/url-params";

export const MASK = "********";
// A request without the authorization-code token it needs: the user authorizes it in its Auth
// tab. (An integration without one is sent to its own settings instead.)
export const OPEN_AUTH_FIRST = "Open Auth and authorize in your browser first.";
export const NO_ACCESS_TOKEN = "Could not obtain an access token. See Auth for details.";

export interface CompiledRequest {
  request: CompiledHttpRequest & { bodySource?: BodySource };
  displayRequest: RequestSnapshot;
  sensitiveHeaders: string[];
  sensitiveQueryParams: string[];
  bodyReferences: RequestFileRef[];
}

export interface TokenRunner {
  run(mode: "initial" | "refresh"): Promise<OAuthToken | null | undefined>;
  /**
   * A token for the record newer than `held`: the one a renewal already under way is about to
   * give (waited for; null when it fails), or one another holder obtained meanwhile; null when
   * `held` is the newest. A renewal starts when the held token is about to run out, so a send
   * that goes with the held one instead can reach the service after it expired.
   */
  newerToken?(held: OAuthToken): Promise<OAuthToken | null | undefined> | null;
}

/** Substitution, scheme and path parameters, then the GraphQL payload. */
async function prepareForm(request: EffectiveRequest, variables: Record<string, string>): Promise<EffectiveRequest> {
  const substituted = substituteRequestVariables(request, variables);
  substituted.url = applyPathParams(normalizeUrlScheme(substituted.url), substituted.pathParams);
  return prepareGraphqlRequest(substituted);
}

function snapshotOf(
  form: EffectiveRequest,
  binding: AuthBinding | undefined,
  bodyBase64: string | null,
  bodySummary: BodySummary | undefined,
  maskedQueryName?: string,
): RequestSnapshot & { headerRows: ReturnType<typeof headerRowsWithAuth> } {
  let params = paramRowsWithAuth(form, binding);
  if (maskedQueryName !== undefined) {
    const name = maskedQueryName.toLowerCase();
    params = params.map((row) => (row.key.toLowerCase() === name ? { ...row, value: MASK } : row));
  }
  const headerRows = headerRowsWithAuth(form, binding, false).filter((row) => row.enabled && row.name.trim() !== "");
  return {
    url: rebuildUrlQuery(form.url, params),
    method: form.method,
    headers: headerRows.map((row): HeaderPair => [row.name, row.value]),
    bodyBase64,
    ...(bodySummary ? { bodySummary } : {}),
    headerRows,
  };
}

/** The shown form of a secret header: the scheme of an Authorization stays, cookie names stay. */
export function maskSecretHeader(name: string, value: string): string {
  const lower = name.toLowerCase();
  if (lower === "authorization") {
    const scheme = /^(\S+)\s+\S/.exec(value);
    return scheme ? `${scheme[1]} ${MASK}` : `Token ${MASK}`;
  }
  if (lower === "cookie") return maskCookieValues(value);
  return MASK;
}

/**
 * Names of the headers that carry a secret: rows marked secret, and rows whose name or value
 * reads differently once the sensitive variables are masked, because a secret went into them.
 * Both lists come from the same request, so they line up row for row.
 */
function headersFromSecrets(
  real: ReadonlyArray<{ name: string; value: string; secret?: boolean }>,
  display: ReadonlyArray<{ name: string; value: string }>,
): string[] {
  const aligned = real.length === display.length;
  const shown = new Set(display.map((row) => `${row.name}\n${row.value}`));
  return real
    .filter((row, index) => {
      if (row.secret) return true;
      if (!aligned) return !shown.has(`${row.name}\n${row.value}`);
      const other = display[index]!;
      return other.name !== row.name || other.value !== row.value;
    })
    .map((row) => row.name);
}

function uniqueNames(names: readonly string[]): string[] {
  const seen = new Set<string>();
  return names.filter((name) => {
    const lower = name.toLowerCase();
    if (seen.has(lower)) return false;
    seen.add(lower);
    return true;
  });
}

export async function compileRequest(
  request: EffectiveRequest,
  context: AuthContext,
  options: StagingOptions = {},
): Promise<CompiledRequest> {
  const variables = { ...context.variables };
  const real = await prepareForm(request, variables);
  const masked = { ...variables };
  for (const name of context.sensitiveVariableNames ?? []) masked[name] = MASK;
  const display = await prepareForm(request, masked);

  // A JSON or XML body that does not parse is refused with its first diagnostic before anything is
  // staged, so a send and the request code never carry a body the editor marks as broken (a body
  // meant to be sent as it stands is a text body). Checking XML needs the XML library, fetched the
  // first time an XML body is sent or shown.
  if (real.body.type === "xml") await loadXmlLibrary();
  const problem = bodyProblem(real.body);
  if (problem !== null) throw new Error(problem);
  const { binding, error, refusal } = authBinding(real.auth, real.url, context);
  if (refusal !== undefined) throw refusal;
  if (error !== undefined) throw new Error(error);
  parseHttpUrl(real.url);

  const staged = await stageRequestBody(real.body, options);
  try {
    const bodySummary = staged.bodySummary ?? (staged.bodySource ? summaryOfSource(staged.bodySource) : undefined);
    const displayBody = staged.bodySource || bodySummary ? null : await blobToBase64(bodyBlob(display.body));
    const { headerRows: realRows, ...realSnapshot } = snapshotOf(real, binding, staged.bodyBase64, bodySummary);
    const { headerRows, ...displaySnapshot } = snapshotOf(
      display,
      binding,
      displayBody,
      bodySummary,
      binding?.target === "query" ? binding.name : undefined,
    );
    displaySnapshot.headers = headerRows.map((row): HeaderPair => [
      row.name,
      row.secret ? maskSecretHeader(row.name, row.value) : row.value,
    ]);
    const traceHeaders = (real.traceHeaderTemplates ?? []).map(({ name, value }): HeaderPair => [name, value]);
    return {
      request: {
        ...realSnapshot,
        ...(traceHeaders.length > 0 ? { traceHeaders } : {}),
        ...(real.tracePropagation !== undefined ? { tracePropagation: real.tracePropagation } : {}),
        ...(staged.bodySource ? { bodySource: staged.bodySource } : {}),
      },
      displayRequest: displaySnapshot,
      sensitiveHeaders: uniqueNames([
        ...(binding?.target === "header" ? [binding.name] : []),
        ...headersFromSecrets(realRows, headerRows),
      ]),
      sensitiveQueryParams: binding?.target === "query" ? [binding.name] : [],
      bodyReferences: staged.references,
    };
  } catch (failure) {
    await releaseStagedFiles(staged.references, options.requestBodies);
    throw failure;
  }
}

/**
 * The record with the token it is sent with, fetched or refreshed when it has none for the client
 * it names in this context, or that one has run out.
 */
async function withAccessToken(
  auth: AuthRecord,
  context: AuthContext,
  tokenRunner: TokenRunner | undefined,
): Promise<AuthRecord> {
  const plan = planToken(auth, context.variables ?? {});
  switch (plan.need) {
    case "none":
      return auth;
    case "held": {
      const newer = (await tokenRunner?.newerToken?.(plan.token)) ?? null;
      return { ...auth, oauth2: { ...auth.oauth2, token: newer ?? plan.token } };
    }
    case "expired":
      throw new Error(ACCESS_TOKEN_EXPIRED);
    case "authorize":
      throw new Error(OPEN_AUTH_FIRST);
    case "refused":
      throw new SecretRefusedError(plan.error, plan.confirm);
    case "obtain": {
      const token = (await tokenRunner?.run(plan.mode)) ?? null;
      if (!token) throw new Error(NO_ACCESS_TOKEN);
      if (token.expiresAt !== undefined && token.expiresAt <= Date.now()) throw new Error(ACCESS_TOKEN_EXPIRED);
      return { ...auth, oauth2: { ...auth.oauth2, token } };
    }
  }
}

export interface ExecuteOptions extends HttpTransportOptions {
  onDispatch?: () => void;
}

export async function executeRequest(
  request: EffectiveRequest,
  context: AuthContext,
  jar: WorkspaceCookieJar | undefined,
  tokenRunner: TokenRunner | undefined,
  transport: ExchangeOptions["transport"],
  content: ExchangeOptions["content"],
  options: ExecuteOptions = {},
  requestBodies?: RequestBodies,
): Promise<ExchangeResult> {
  const resolved = resolveAuthInheritance(request.auth, context);
  if (resolved.error !== undefined) throw new Error(resolved.error);
  const auth = await withAccessToken(resolved.auth, context, tokenRunner);
  const compiled = await compileRequest({ ...request, auth }, context, {
    fileMode: requestBodies ? "native" : "inline",
    requestBodies,
    signal: options.signal,
  });
  try {
    if (options.signal?.aborted) throw new DOMException("Request canceled", "AbortError");
    // A credential entered in this session goes from now on where it goes now, unless confirmed elsewhere.
    const slot = sentSlot(auth);
    if (slot !== undefined && slot !== "client-secret") noteSent(auth, slot, originDestination(compiled.request.url));
    options.onDispatch?.();
    return await performExchange(compiled.request, {
      transport,
      jar,
      sendCookies: request.useCookieJar,
      settings: effectiveTransportSettings(request),
      sensitiveHeaders: compiled.sensitiveHeaders,
      sensitiveQueryParams: compiled.sensitiveQueryParams,
      displayRequest: compiled.displayRequest,
      content,
      signal: options.signal,
      onProgress: options.onProgress,
      responseStorage: options.responseStorage,
    });
  } finally {
    await releaseStagedFiles(compiled.bodyReferences, requestBodies);
  }
}
