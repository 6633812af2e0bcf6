// A workspace cookie as the workspace stores it and the cookies tab edits it. Apart from the
// cookie library so that the jar can list stored cookies before the library has arrived.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";

export type CookieSameSite = "lax" | "strict" | "none" | "";
export type SameSiteContext = "strict" | "none";

export interface CookieEntry {
  id: string;
  name: string;
  value: string;
  domain: string;
  path: string;
  secure: boolean;
  httpOnly: boolean;
  hostOnly: boolean;
  sameSite: CookieSameSite;
  /** ISO 8601 UTC; absent for a session cookie. */
  expires?: string;
  enabled: boolean;
}

/** Saved entries are read back through this; one that does not fit is left out. */
export const COOKIE_ENTRY_SCHEMA = lazySchema(() =>
  z.object({
    id: z.string(),
    name: z.string(),
    value: z.string(),
    domain: z.string(),
    path: z.string(),
    secure: z.boolean(),
    httpOnly: z.boolean(),
    hostOnly: z.boolean(),
    sameSite: z.enum(["lax", "strict", "none", ""]),
    expires: z.string().optional(),
    enabled: z.boolean(),
  }),
);
