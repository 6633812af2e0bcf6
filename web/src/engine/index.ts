// The request engine: what sending a request takes, without a view. The request as it is shown
// and sent (shared headers, the workspace's auth default, trace headers), its compilation and
// variable substitution, the transport loop over the host's one-exchange transport (redirects,
// cookies, inline or stored answers), the bodies and their XML library, the cookie jars, the
// binding and inheritance of authentication, the check of a GraphQL request as it is sent, and the
// page's own small JSONPath and jq evaluator. Below every feature: the views that send, show or
// export a request all call it, and it calls none of them.
export {
  authBinding,
  type AuthContext,
  type AuthSource,
  encodeBasicCredentials,
  resolveAuthInheritance,
  resolveBearerToken,
} from "./auth/auth-binding";
export {
  clientIdentity,
  collapsedScopes,
  heldToken,
  oauthClientKey,
  oauthConfigIdentity,
  substitutedOAuthConfig,
} from "./auth/oauth-client";
export {
  foreignSecretSentence,
  isImportedReference,
  unknownOwnerSentence,
  originDestination,
  sameDestination,
  SECRET_SLOT_LABELS,
  secretFor,
  type SecretConfirmation,
  SecretRefusedError,
  sentSlot,
  slotValue,
  holdsSecret,
  withConfirmedSecret,
  withSavedDestination,
} from "./auth/door";
export {
  planToken,
  requestPlan,
  secretDestination,
  secretDestinationProblem,
  type TokenPlan,
  withConfirmedDestination,
  withEnteredSecretSaved,
} from "./auth/token-plan";
export { applicableAuthProfiles, applyWorkspaceAuthDefault, selectWorkspaceAuthProfile } from "./auth/profiles";
export {
  activeFormRows,
  bodyBlob,
  bodyContentType,
  bodyDiagnostics,
  bodyProblem,
  prettifyBody,
  switchBodyType,
  switchConverts,
} from "./http/body";
export { compileRequest, type ExecuteOptions, executeRequest, MASK, type TokenRunner } from "./http/compile";
export { type RequestBodies } from "./http/staging";
export { loadCookieJars } from "./http/cookie-library";
export {
  applyHeaderEdits,
  applyParamEdits,
  detachSchemaConnection,
  effectiveRequest,
  type EffectiveRequest,
  type HeaderViewRow,
  type ParamViewRow,
  requestHeaderRows,
  requestParamRows,
  withSchemaAuth,
  type WorkspaceRequestConfig,
} from "./http/effective-request";
export {
  type ContentExchange,
  type ExchangeTimeline,
  type InlineResponse,
  type RequestSnapshot,
} from "./http/exchange";
export { substituteRequestVariables } from "./http/substitution";
export {
  RESERVED_TRACE_TEMPLATES,
  resolveRequestTracing,
  type TraceHeaderTemplate,
  type TraceIntegration,
} from "./http/tracing";
export {
  type ExchangeResult,
  inlineStoredResponse,
  isContentBackedResponse,
  maskCookieValues,
  mergeCookieHeaders,
  parseHttpUrl,
  performExchange,
} from "./http/transport";
export {
  COOKIE_LIBRARY_LOADING,
  type CookieEntry,
  type CookieSameSite,
  WorkspaceCookieJar,
} from "./http/workspace-cookie-jar";
export {
  loadedXmlLibrary,
  loadXmlLibrary,
  subscribeXmlLibrary,
  xmlLibraryStatus,
  type XmlLibraryStatus,
} from "./http/xml-library";
export {
  evaluateSimpleQuery,
  findKeyPath,
  jqPathOf,
  parseQuerySteps,
  QUERY_LANGUAGES,
  type QueryLanguage,
  type QueryStep,
  querySuggestions,
} from "./query/simple-query";
