import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  finishUsageSession,
  loadUsageStatisticsStatus,
  resetUsageStatisticsStatus,
  setUsageStatisticsStatus,
  type UsageStatisticsStatus,
} from "@/app/services/usage-statistics";
import { BOTTOM_STRIP_HEIGHT } from "@/ui";
import { CONSENT_SAVE_FAILED, trackActivity, UsageActivityTracker, UsageStatisticsSettings } from ".";

type Answer = { status: number; body: unknown } | "never";

/** The command bridge as the shell answers it: JSON on 200, the one sentence otherwise. */
function fakeBridge(answers: Record<string, Answer>) {
  const calls: { command: string; args: unknown }[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
      calls.push({ command, args: JSON.parse(init.body as string) as unknown });
      const answer = answers[command] ?? { status: 200, body: null };
      if (answer === "never") return new Promise<Response>(() => {});
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { "content-type": "application/json" },
      });
    }),
  );
  return calls;
}

const UNDECIDED: UsageStatisticsStatus = { configured: true, consent: null, installation_id: null };
const ON: UsageStatisticsStatus = { configured: true, consent: true, installation_id: "0190-abc" };
const REFUSED = { status: 400, body: "Could not write the preference" };

beforeEach(() => resetUsageStatisticsStatus());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the consent banner", () => {
  it("appears while nobody has chosen and goes once the choice is stored", async () => {
    const calls = fakeBridge({
      "plugin:yorl-telemetry|status": { status: 200, body: UNDECIDED },
      "plugin:yorl-telemetry|set_consent": { status: 200, body: { ...UNDECIDED, consent: false } },
    });
    render(<UsageActivityTracker desktop />);
    loadUsageStatisticsStatus(true);
    const banner = await screen.findByRole("complementary", { name: "Help improve Yorl" });
    expect(banner.textContent).toContain("No request data is ever included.");
    fireEvent.click(screen.getByRole("button", { name: "No thanks" }));
    await waitFor(() => expect(screen.queryByRole("complementary")).toBeNull());
    expect(calls.filter((c) => c.command.endsWith("set_consent")).map((c) => c.args)).toEqual([{ enabled: false }]);
  });

  it("stays with the error when declining fails, consent still undecided", async () => {
    fakeBridge({ "plugin:yorl-telemetry|set_consent": REFUSED });
    setUsageStatisticsStatus(UNDECIDED);
    render(<UsageActivityTracker desktop />);
    fireEvent.click(screen.getByRole("button", { name: "No thanks" }));
    expect((await screen.findByRole("alert")).textContent).toBe(CONSENT_SAVE_FAILED);
    expect(screen.getByRole("complementary", { name: "Help improve Yorl" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "No thanks" })).toHaveProperty("disabled", false);
  });

  it("reserves its height at the bottom edge while it is shown, for the frame and the notifications", async () => {
    fakeBridge({
      "plugin:yorl-telemetry|set_consent": { status: 200, body: { ...UNDECIDED, consent: false } },
    });
    // The window's layout, which the test environment does not compute: the banner's height.
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("yorl-telemetry-banner") ? 58 : 0;
    });
    const inset = () => document.documentElement.style.getPropertyValue(BOTTOM_STRIP_HEIGHT);
    setUsageStatisticsStatus(UNDECIDED);
    render(<UsageActivityTracker desktop />);
    expect(inset()).toBe("58px");
    fireEvent.click(screen.getByRole("button", { name: "No thanks" }));
    await waitFor(() => expect(screen.queryByRole("complementary")).toBeNull());
    expect(inset()).toBe("");
  });

  it("shows nothing outside the desktop shell and sends nothing", () => {
    const calls = fakeBridge({});
    setUsageStatisticsStatus(UNDECIDED);
    render(<UsageActivityTracker desktop={false} />);
    loadUsageStatisticsStatus(false);
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(calls).toEqual([]);
  });
});

describe("the usage statistics settings", () => {
  it.each([
    ["on", ON, { enable: true, disable: false }, "Usage statistics are on."],
    [
      "off",
      { ...ON, consent: false, installation_id: null },
      { enable: false, disable: false },
      "Usage statistics are off.",
    ],
    [
      "unavailable",
      { configured: false, consent: null, installation_id: null },
      { enable: true, disable: false },
      "Sharing is unavailable in this build.",
    ],
  ] as const)("with sharing %s disables the right buttons", (_case, status, disabled, text) => {
    setUsageStatisticsStatus(status);
    render(<UsageStatisticsSettings />);
    expect(screen.getByRole("button", { name: "Enable" })).toHaveProperty("disabled", disabled.enable);
    expect(screen.getByRole("button", { name: "Disable" })).toHaveProperty("disabled", disabled.disable);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("Ctrl+Shift+I toggles the installation ID once per press, and not with Alt held", () => {
    setUsageStatisticsStatus(ON);
    render(<UsageStatisticsSettings />);
    const field = () => screen.queryByRole("textbox", { name: "Installation ID" });
    const toggle = { key: "I", code: "KeyI", ctrlKey: true, shiftKey: true };
    fireEvent.keyDown(window, toggle);
    fireEvent.keyDown(window, { ...toggle, repeat: true });
    expect(field()).toHaveProperty("value", "0190-abc");
    fireEvent.keyDown(window, toggle);
    expect(field()).toBeNull();
    fireEvent.keyDown(window, { ...toggle, altKey: true });
    expect(field()).toBeNull();
  });

  it("when disabling fails with sharing on, says it is off and shows no installation ID", async () => {
    fakeBridge({ "plugin:yorl-telemetry|set_consent": REFUSED });
    setUsageStatisticsStatus(ON);
    render(<UsageStatisticsSettings />);
    fireEvent.keyDown(window, { key: "I", code: "KeyI", ctrlKey: true, shiftKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Disable" }));
    expect((await screen.findByRole("alert")).textContent).toBe(CONSENT_SAVE_FAILED);
    expect(screen.getByText("Usage statistics are off.")).toBeTruthy();
    expect(screen.getByText("Not created. Enable sharing to generate an ID.")).toBeTruthy();
  });
});

describe("activity signals", () => {
  it("send at most one call in 5 seconds, and none from a hidden or unfocused page", () => {
    vi.useFakeTimers();
    const send = vi.fn();
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const stop = trackActivity(send);
    expect(send).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(4999);
    fireEvent.pointerMove(window);
    expect(send).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    fireEvent.pointerMove(window);
    expect(send).toHaveBeenCalledTimes(2);
    focused.mockReturnValue(false);
    vi.advanceTimersByTime(10_000);
    fireEvent.keyDown(window);
    expect(send).toHaveBeenCalledTimes(2);
    stop();
    focused.mockReturnValue(true);
    vi.advanceTimersByTime(10_000);
    fireEvent.pointerDown(window);
    expect(send).toHaveBeenCalledTimes(2);
    focused.mockRestore();
  });

  it("ending the session waits at most a second for an answer that never comes", async () => {
    vi.useFakeTimers();
    fakeBridge({ "plugin:yorl-telemetry|finish_session": "never" });
    let done = false;
    void finishUsageSession(true).then(() => (done = true));
    await act(async () => vi.advanceTimersByTimeAsync(999));
    expect(done).toBe(false);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(done).toBe(true);
  });
});
