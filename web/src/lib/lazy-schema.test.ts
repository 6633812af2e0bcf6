import { describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { lazySchema } from "./lazy-schema";

describe("lazySchema", () => {
  it("builds its schema on first use only, and then reads as that schema in every role", () => {
    const build = vi.fn(() => z.strictObject({ id: z.string().min(1), tags: z.array(z.string()).default([]) }));
    const ITEM = lazySchema(build);
    const PAGE = lazySchema(() => z.object({ items: z.array(ITEM), next: ITEM.nullable() }));
    expect(build).not.toHaveBeenCalled();

    expect(PAGE.parse({ items: [{ id: "a" }], next: null })).toEqual({ items: [{ id: "a", tags: [] }], next: null });
    expect(build).toHaveBeenCalledTimes(1);
    expect(ITEM.safeParse({ id: "" }).success).toBe(false);
    expect(() => PAGE.parse({ items: [{ id: "a", extra: 1 }], next: null })).toThrow();
    expect(ITEM instanceof z.ZodObject).toBe(true);
    expect(Object.keys(ITEM.shape)).toEqual(["id", "tags"]);
    expect(ITEM.extend({ more: z.number() }).parse({ id: "b", more: 2 })).toEqual({ id: "b", tags: [], more: 2 });
    const UNION = lazySchema(() =>
      z.discriminatedUnion("kind", [z.object({ kind: z.literal("x") }), z.object({ kind: z.literal("y") })]),
    );
    expect(z.array(UNION).parse([{ kind: "y" }])).toEqual([{ kind: "y" }]);
    expect(build).toHaveBeenCalledTimes(1);
  });
});
