// What other parts of the interface use of this feature; its other files are its own.
export {
  activeFormRows,
  bodyBlob,
  bodyContentType,
  bodyDiagnostics,
  bodyProblem,
  prettifyBody,
  switchBodyType,
  switchConverts,
} from "./body";
export {
  compileRequest,
  type ExecuteOptions,
  executeRequest,
  MASK,
  type RequestBodies,
  type TokenRunner,
} from "./compile";
export { loadCookieJars } from "./cookie-library";
export { COOKIE_LIBRARY_LOADING, WorkspaceCookieJar } from "./workspace-cookie-jar";
export { CookieJarView } from "./cookie-jar-view";
export { curlSecretsToVariables, looksLikeCurl, parseCurlCommand } from "./curl";
export { formatBytes, methodColor } from "./display";
export {
  applyHeaderEdits,
  applyParamEdits,
  detachSchemaConnection,
  effectiveRequest,
  type EffectiveRequest,
  type HeaderViewRow,
  requestHeaderRows,
  requestParamRows,
  withSchemaAuth,
  type WorkspaceRequestConfig,
} from "./effective-request";
export { type ContentExchange, type ExchangeTimeline, type InlineResponse, type RequestSnapshot } from "./exchange";
export { createEmptyRow, type KeyValueRow, nextRowId } from "./rows";
export { SAMPLE_REQUEST } from "./sample";
export { substituteRequestVariables } from "./substitution";
export { scanTemplateVariables, substituteVariables, templateSegments, type VariableValues } from "./templates";
export {
  RESERVED_TRACE_TEMPLATES,
  resolveRequestTracing,
  type TraceHeaderTemplate,
  type TraceIntegration,
} from "./tracing";
export { type ExchangeResult, isContentBackedResponse, maskCookieValues, mergeCookieHeaders } from "./transport";
export { derivePathParams, normalizeUrlScheme, parseQueryRows, rebuildUrlQuery } from "./url-params";
export { inlineStoredResponse, parseHttpUrl, performExchange } from "./transport";
export { loadedXmlLibrary, loadXmlLibrary, useXmlLibrary, type XmlLibraryStatus } from "./xml-library";
