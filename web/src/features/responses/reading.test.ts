import { describe, expect, it, vi } from "vitest";
import type { ResponseContentRef } from "@/model/response-contracts";
import { collectSearchMatches, readResponseWindow, SEARCH_HIT_LIMIT } from "./reading";

const REFERENCE: ResponseContentRef = { id: "content-0123", byteLength: 500_000, complete: true };

function windowService() {
  return {
    readRange: vi.fn(async (_reference: unknown, range: unknown) => {
      const { offset, length } = range as { offset: number; length: number };
      return { offset, bytesRead: length, content: "", complete: false };
    }),
  };
}

describe("readResponseWindow", () => {
  it.each([
    [0, 0, 196_608],
    [12.9, 12, 196_608],
    [-5, 0, 196_608],
    [400_000, 400_000, 100_000],
    [10_000_000, 499_999, 1],
  ])("from offset %d reads %d for %d bytes", async (requested, offset, length) => {
    const service = windowService();
    await readResponseWindow(service, REFERENCE, requested, "hex", undefined);
    expect(service.readRange).toHaveBeenCalledWith(REFERENCE, { offset, length }, "hex", undefined);
  });

  it("reads nothing from an empty body and nothing once aborted", async () => {
    const service = windowService();
    await readResponseWindow(service, { ...REFERENCE, byteLength: 0 }, 7, "text");
    expect(service.readRange.mock.calls[0]![1]).toEqual({ offset: 0, length: 0 });
    const controller = new AbortController();
    controller.abort();
    await expect(readResponseWindow(service, REFERENCE, 0, "text", controller.signal)).rejects.toMatchObject({
      name: "AbortError",
      message: "The operation was aborted",
    });
    expect(service.readRange).toHaveBeenCalledTimes(1);
  });
});

function match(byteOffset: number) {
  return { byteOffset, byteLength: 1, snippet: "x" };
}

describe("collectSearchMatches", () => {
  it("follows cursors and stops when a page repeats the cursor just used", async () => {
    const search = vi.fn(async (_r: unknown, _q: unknown, cursor: unknown) =>
      cursor === undefined ? { matches: [match(1)], nextCursor: "c1" } : { matches: [match(2)], nextCursor: "c1" },
    );
    const hits = await collectSearchMatches({ search }, REFERENCE, "needle", undefined, { regularExpression: true });
    expect(hits.map((hit) => hit.byteOffset)).toEqual([1, 2]);
    expect(search).toHaveBeenCalledTimes(2);
    expect(search.mock.calls[0]![1]).toEqual({ text: "needle", caseSensitive: false, regularExpression: true });
  });

  it("keeps at most the hit limit", async () => {
    let page = 0;
    const search = vi.fn(async () => ({
      matches: Array.from({ length: 3_000 }, (_, i) => match(page * 3_000 + i)),
      nextCursor: `c${++page}`,
    }));
    const hits = await collectSearchMatches({ search }, REFERENCE, "a");
    expect(hits).toHaveLength(SEARCH_HIT_LIMIT);
    expect(search).toHaveBeenCalledTimes(4);
  });

  it("asks nothing for an empty text and stops between pages once aborted", async () => {
    const controller = new AbortController();
    const search = vi.fn(async () => {
      controller.abort();
      return { matches: [match(1)], nextCursor: "next" };
    });
    expect(await collectSearchMatches({ search }, REFERENCE, "")).toEqual([]);
    await expect(collectSearchMatches({ search }, REFERENCE, "a", controller.signal)).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(search).toHaveBeenCalledTimes(1);
  });
});
