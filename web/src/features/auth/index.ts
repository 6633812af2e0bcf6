// What other parts of the interface use of this feature; its other files are its own.
export { authBinding, type AuthContext, type AuthSource, resolveAuthInheritance } from "./binding";
export {
  applicableAuthProfiles,
  applyWorkspaceAuthDefault,
  type RequestKind,
  selectWorkspaceAuthProfile,
} from "./profiles";
export { useOAuthToken } from "./use-oauth-token";
