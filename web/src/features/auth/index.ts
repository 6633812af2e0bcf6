// The authentication a request, a schema connection, a workspace profile or an integration
// sends: the one editor of an auth record, with OAuth 2 tokens obtained, refreshed and shown.
export { AuthEditor, type AuthEditorProps } from "./auth-editor";
export { decodeJwt, expiryText } from "./jwt";
export {
  createOAuthTokenRunner,
  tokenWriteBack,
  type TokenHome,
  type TokenRuntime,
  type TokenUpdate,
  type TokenWriteBack,
} from "./token-runs";
export { useOAuthToken } from "./use-oauth-token";
export { VariableField, type VariableFieldProps } from "./variable-field";
export { requestOAuthToken, resolveOAuthConfig, type TokenContent } from "./oauth";
export { forgetTokenRecords, latestToken, recordTokenRequest } from "./token-records";
