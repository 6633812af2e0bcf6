import { describe, expect, it } from "vitest";
import {
  hostAndPort,
  maskHeaderValue,
  MASK,
  parseSetCookies,
  pendingMessage,
  statusColorClass,
  timelineLayout,
} from "./response-details";

describe("maskHeaderValue", () => {
  it.each([
    ["Authorization", "Bearer xyz", `Bearer ${MASK}`],
    ["authorization", "", `Token ${MASK}`],
    ["AUTHORIZATION", "  Basic abc==", `Basic ${MASK}`],
    ["Cookie", "a=1; b=2", `a=${MASK}; b=${MASK}`],
    ["cookie", "flag; c=x=y", `flag; c=${MASK}`],
    ["Set-Cookie", "sid=abc; Path=/; HttpOnly", `sid=${MASK}; Path=/; HttpOnly`],
    ["set-cookie", "flag; Secure", "flag; Secure"],
    ["X-API-Key", "k-123", MASK],
    ["x-goog-api-key", "k", MASK],
    ["X-Auth-Token", "t", MASK],
    ["Accept", "application/json", "application/json"],
    ["X-Auth-Tokens", "kept", "kept"],
  ])("%s: %s", (name, value, shown) => {
    expect(maskHeaderValue(name, value)).toBe(shown);
  });
});

describe("parseSetCookies", () => {
  it("splits name, value and attributes of every set-cookie header", () => {
    expect(
      parseSetCookies([
        ["Set-Cookie", "sid=abc; Path=/; HttpOnly"],
        ["content-type", "text/plain"],
        ["set-cookie", "flag"],
        ["SET-COOKIE", "token=a=b==;Secure"],
      ]),
    ).toEqual([
      { name: "sid", value: "abc", attributes: ["Path=/", "HttpOnly"] },
      { name: "flag", value: "", attributes: [] },
      { name: "token", value: "a=b==", attributes: ["Secure"] },
    ]);
  });
});

describe("network facts", () => {
  it.each([
    ["https://api.test/x", "api.test:443"],
    ["http://api.test/x", "api.test:80"],
    ["http://127.0.0.1:8080/", "127.0.0.1:8080"],
    ["https://[::1]:9443/", "[::1]:9443"],
    ["not a url", "not a url"],
  ])("hostAndPort(%s)", (url, expected) => {
    expect(hostAndPort(url)).toBe(expected);
  });

  it.each([
    [200, "text-status-success"],
    [299, "text-status-success"],
    [301, "text-status-redirect"],
    [404, "text-status-client-error"],
    [503, "text-status-server-error"],
  ])("status %d is coloured %s", (status, colour) => {
    expect(statusColorClass(status)).toBe(colour);
  });
});

describe("timelineLayout", () => {
  it("places each phase after the earlier ones in percent of the total", () => {
    const layout = timelineLayout({
      startedAtMs: 1000,
      completedAtMs: 1100,
      prepareMs: 10,
      waitingMs: 60,
      downloadMs: 30,
    });
    expect(layout.totalMs).toBe(100);
    expect(layout.waterfall.map((phase) => [phase.label, phase.startPercent, phase.widthPercent])).toEqual([
      ["Prepare", 0, 10],
      ["Connection + TTFB", 10, 60],
      ["Download", 70, 30],
    ]);
  });

  it("shows a clock that went backwards as 0 ms scaled to 1, each phase at least 1 wide", () => {
    const layout = timelineLayout({ startedAtMs: 500, completedAtMs: 400, prepareMs: 0, waitingMs: 0, downloadMs: 0 });
    expect(layout.totalMs).toBe(0);
    expect(layout.bar.map((phase) => phase.weight)).toEqual([1, 1, 1]);
    expect(layout.waterfall.map((phase) => phase.widthPercent)).toEqual([100, 100, 100]);
  });
});

describe("pendingMessage", () => {
  it.each([
    [undefined, "Waiting for response…"],
    [{ receivedBytes: 3_355_443, totalBytes: 10_485_760 }, "Downloading 3.2 MiB / 10.0 MiB…"],
    [{ receivedBytes: 1_048_576 }, "Downloading 1.0 MiB…"],
    [{ receivedBytes: 0, totalBytes: Number.POSITIVE_INFINITY }, "Downloading 0.0 MiB…"],
  ])("%j reads %s", (progress, message) => {
    expect(pendingMessage(progress)).toBe(message);
  });
});
