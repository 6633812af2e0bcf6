// The rules the authentication editors apply on edits, kept apart from the forms so that every
// place that edits an auth record (requests, schema connections, workspace profiles, trace
// integrations) behaves the same.
import { scanTemplateVariables } from "@/model/templates";
import { resolveAuthInheritance, type AuthContext, type AuthSource } from "@/engine";
import { AUTH_TYPE_OPTIONS, type AuthRecord, type AuthType } from "@/model/auth-defaults";

/** A pasted bearer token, without surrounding space or a leading "Bearer". */
export function bearerTokenInput(text: string): string {
  return text.trim().replace(/^bearer\s+/i, "");
}

/**
 * The bearer token after an edit. What arrives at once (a paste, a drop) is cleaned as above;
 * what is typed key by key stays as typed, since "Bearer " reaches the field one key before the
 * token does and trimming it then glued the two together. Sending trims and drops the word
 * (`resolveBearerToken`), so a typed "Bearer abc" goes out as the token abc all the same.
 */
export function bearerTokenEdit(previous: string, next: string): string {
  return next.length - previous.length > 1 ? bearerTokenInput(next) : next;
}

/** The kinds an editor offers: without "Inherit" where the record cannot inherit. */
export function authTypeOptions(allowInherit: boolean) {
  return AUTH_TYPE_OPTIONS.filter((option) => allowInherit || option.value !== "inherit");
}

/** The record with another kind; what was typed for the others stays. */
export function chooseAuthType(auth: AuthRecord, type: AuthType, context: AuthContext): AuthRecord {
  if (type === "inherit" && context.schema) return { ...auth, type, inherit: { source: "schema" } };
  return { ...auth, type };
}

export type OAuthField = Exclude<keyof AuthRecord["oauth2"], "token">;

/**
 * One field of the OAuth form changed. Any change but automatic renewal drops the token, so
 * that a changed client never keeps a token of the old one.
 */
export function editOAuthField<K extends OAuthField>(
  auth: AuthRecord,
  field: K,
  value: AuthRecord["oauth2"][K],
): AuthRecord {
  const oauth2 = { ...auth.oauth2, [field]: value };
  if (field !== "autoRefresh") oauth2.token = null;
  return { ...auth, oauth2 };
}

/**
 * The variables a credential field uses that are defined but not sensitive, in order of first
 * use: their values would be stored in the clear.
 */
export function plainVariablesIn<V extends { name: string; sensitive?: boolean }>(
  value: string,
  variables: readonly V[],
): V[] {
  const found: V[] = [];
  for (const match of scanTemplateVariables(value)) {
    const variable = variables.find((candidate) => candidate.name === match.name);
    if (variable && !variable.sensitive && !found.includes(variable)) found.push(variable);
  }
  return found;
}

/** The sources the inherit panel offers: the profile list, or the single workspace source. */
export function inheritProfiles(context: AuthContext): readonly AuthSource[] {
  return context.workspaceProfiles ?? (context.workspace ? [context.workspace] : []);
}

/** Whether the inherit panel lets the user choose where the record inherits from. */
export function offersInheritChoice(context: AuthContext): boolean {
  return context.schema !== undefined || inheritProfiles(context).length > 1;
}

/** The value the inherit choice shows: "schema", or a profile id. */
export function inheritChoiceValue(auth: AuthRecord, context: AuthContext): string {
  if (auth.inherit.source === "schema") return "schema";
  if (auth.inherit.profileId !== undefined) return auth.inherit.profileId;
  const reached = resolveAuthInheritance(auth, context);
  if (reached.error === undefined && reached.source) return reached.source.id;
  return inheritProfiles(context)[0]?.id ?? "";
}

export function chooseInheritSource(auth: AuthRecord, value: string): AuthRecord {
  return value === "schema"
    ? { ...auth, inherit: { source: "schema" } }
    : { ...auth, inherit: { source: "workspace", profileId: value } };
}

/** The status line under the inherit choice: the problem, or where the record comes from. */
export function inheritStatus(auth: AuthRecord, context: AuthContext): { error: string } | { text: string } {
  const resolved = resolveAuthInheritance(auth, context);
  if (resolved.error !== undefined) return { error: resolved.error };
  const label = AUTH_TYPE_OPTIONS.find((option) => option.value === resolved.auth.type)?.label ?? resolved.auth.type;
  return { text: `Authentication inherited from ${resolved.source?.name ?? "workspace"} · ${label}` };
}

/** What the token panel says about renewal. */
export function renewalText(auth: AuthRecord): string {
  if (auth.oauth2.token?.refreshToken) return "Refresh token available";
  if (auth.oauth2.grantType === "client_credentials") return "Renews with client credentials";
  return "No refresh token provided";
}
