// The local record of OAuth tokens obtained for workspace auth profiles.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { SECRET_VALUE_SCHEMA } from "@/model/schema";

export const AUTH_STATE_DAMAGED = "Unsupported or damaged workspace auth state. Existing data has not been changed.";

const AUTH_RUNTIME_SCHEMA = lazySchema(() =>
  z.strictObject({
    version: z.literal(1),
    entries: z.array(
      z.strictObject({
        id: z.string(),
        definitionHash: z.string(),
        oauthToken: z
          .strictObject({
            accessToken: SECRET_VALUE_SCHEMA,
            refreshToken: SECRET_VALUE_SCHEMA.optional(),
            tokenType: z.literal("Bearer").optional(),
            obtainedAt: z.number().optional(),
            expiresAt: z.number().optional(),
            scope: z.string().optional(),
            client: z.string().optional(),
          })
          .optional(),
      }),
    ),
  }),
);
export type AuthRuntime = z.infer<typeof AUTH_RUNTIME_SCHEMA>;

export function readAuthRuntime(value: unknown, workspaceId: string): AuthRuntime {
  if (value === undefined || value === null) return { version: 1, entries: [] };
  const parsed = AUTH_RUNTIME_SCHEMA.safeParse(value);
  if (!parsed.success) throw new Error(AUTH_STATE_DAMAGED);
  const prefix = `yorl/${workspaceId}/`;
  for (const entry of parsed.data.entries) {
    for (const token of [entry.oauthToken?.accessToken, entry.oauthToken?.refreshToken]) {
      if (token?.kind === "secret" && !token.ref.startsWith(prefix)) throw new Error(AUTH_STATE_DAMAGED);
    }
  }
  if (new Set(parsed.data.entries.map((e) => e.id)).size !== parsed.data.entries.length)
    throw new Error(AUTH_STATE_DAMAGED);
  return parsed.data;
}
