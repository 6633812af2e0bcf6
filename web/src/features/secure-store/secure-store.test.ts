import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { PreviewStorage } from "@/lib/preview-storage";
import type { SecureStore } from "@/services";
import { BrowserSecureStore, DesktopSecureStore, SecureValueCache } from "./secure-store";

function countingStore(): SecureStore & { calls: string[] } {
  const values = new Map<string, string>();
  const calls: string[] = [];
  return {
    calls,
    async get(reference) {
      calls.push(`get ${reference}`);
      return values.get(reference) ?? null;
    },
    async set(reference, value) {
      calls.push(`set ${reference}`);
      values.set(reference, value);
    },
    async delete(reference) {
      calls.push(`delete ${reference}`);
      values.delete(reference);
    },
    async exists(reference) {
      calls.push(`exists ${reference}`);
      return values.has(reference);
    },
  };
}

describe("secure value cache", () => {
  it("remembers misses, answers exists from the cache, and reads again after delete", async () => {
    const source = countingStore();
    const cache = new SecureValueCache(source);
    expect(await cache.get("yorl/w/a")).toBeNull();
    expect(await cache.exists("yorl/w/a")).toBe(false);
    await cache.set("yorl/w/a", "v");
    expect(await cache.exists("yorl/w/a")).toBe(true);
    await cache.delete("yorl/w/a");
    expect(await cache.get("yorl/w/a")).toBeNull();
    expect(source.calls).toEqual(["get yorl/w/a", "set yorl/w/a", "delete yorl/w/a", "get yorl/w/a"]);
  });

  it("leaves the cache unchanged when the source fails", async () => {
    const cache = new SecureValueCache({
      get: async () => "old",
      set: async () => {
        throw new Error("Local database operation failed");
      },
      delete: async () => {},
      exists: async () => true,
    });
    expect(await cache.get("yorl/w/a")).toBe("old");
    await expect(cache.set("yorl/w/a", "new")).rejects.toThrow("Local database operation failed");
    expect(await cache.get("yorl/w/a")).toBe("old");
  });

  it("the desktop store passes references to the secure commands", async () => {
    const calls: unknown[] = [];
    const store = new DesktopSecureStore(async (command, args) => {
      calls.push([command, args]);
      return null as never;
    });
    await store.set("yorl/w/a", "v");
    await store.get("yorl/w/a");
    expect(calls).toEqual([
      ["secure_set", { reference: "yorl/w/a", value: "v" }],
      ["secure_get", { reference: "yorl/w/a" }],
    ]);
  });

  it("the browser store seals each value to its reference", async () => {
    const storage = new PreviewStorage();
    const store = new BrowserSecureStore(storage);
    await store.set("yorl/w/a", "secret value");
    expect(await store.get("yorl/w/a")).toBe("secret value");
    expect(JSON.stringify(await storage.read("secrets", "yorl/w/a"))).not.toContain("secret value");
    await storage.write([{ store: "secrets", key: "yorl/w/b", value: await storage.read("secrets", "yorl/w/a") }]);
    await expect(store.get("yorl/w/b")).rejects.toThrow("Cannot decrypt browser preview data");
    await store.delete("yorl/w/a");
    expect(await store.exists("yorl/w/a")).toBe(false);
  });
});
