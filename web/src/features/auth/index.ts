// What other parts of the interface use of this feature; its other files are its own.
export { AuthEditor, type AuthEditorProps } from "./auth-editor";
export { decodeJwt, expiryText } from "./jwt";
export { createOAuthTokenRunner, tokenWriteBack, type TokenRuntime, type TokenWriteBack } from "./token-runs";
export { useOAuthToken } from "./use-oauth-token";
export { VariableField, type VariableFieldProps } from "./variable-field";
export { requestOAuthToken, resolveOAuthConfig, type TokenContent } from "./oauth";
export { forgetTokenRecords, latestToken, recordTokenRequest } from "./token-records";
