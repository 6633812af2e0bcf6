// The workspace's shared authentication profiles and which of them a request may inherit.
import { scopeMatches } from "@/model/request-defaults";
import type { AuthProfile, Request } from "@/model/workspace";

export type RequestKind = "http" | "graphql";

export interface AuthProfileConfig {
  auth: readonly AuthProfile[];
}

/** Enabled profiles of the request's scope that authenticate at all, in stored order. */
export function applicableAuthProfiles(config: AuthProfileConfig, kind: RequestKind): AuthProfile[] {
  return config.auth.filter(
    (profile) => profile.enabled && scopeMatches(profile.scope, kind) && profile.value.type !== "none",
  );
}

/** The named applicable profile, else the first made for this kind alone, else the first. */
export function selectWorkspaceAuthProfile(
  config: AuthProfileConfig,
  kind: RequestKind,
  profileId?: string,
): AuthProfile | undefined {
  const applicable = applicableAuthProfiles(config, kind);
  if (profileId !== undefined) return applicable.find((profile) => profile.id === profileId);
  return applicable.find((profile) => profile.scope === kind) ?? applicable[0];
}

export function hasWorkspaceAuthProfile(config: AuthProfileConfig, kind: RequestKind): boolean {
  return selectWorkspaceAuthProfile(config, kind) !== undefined;
}

/** A request without authentication of its own inherits the workspace's. */
export function applyWorkspaceAuthDefault<R extends Pick<Request, "auth" | "workspace">>(
  request: R,
  kind: RequestKind,
  config: AuthProfileConfig,
): R {
  if (!request.workspace.authEnabled || request.auth.type !== "none") return request;
  const profile = selectWorkspaceAuthProfile(config, kind);
  if (!profile) return request;
  return {
    ...request,
    auth: { ...request.auth, type: "inherit", inherit: { source: "workspace", profileId: profile.id } },
  };
}
