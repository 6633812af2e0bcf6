// The updater adapter over the real command bridge (a stubbed fetch answers as the shell does),
// driving the controller and the update toast the user sees.
import { act, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { UpdateController, UpdateProvider, UpdateToast } from "@/app/updates";
import { ToastProvider } from "@/ui";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { desktopUpdater } from "./desktop-updater";

type Answer = { status: number; body: unknown } | (() => Promise<{ status: number; body: unknown }>);

/** The command bridge as the shell answers it: JSON on 200, the one sentence otherwise. */
function fakeShell(answers: Record<string, Answer>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
      calls.push({ command, args: JSON.parse(init.body as string) as Record<string, unknown> });
      const given = answers[command] ?? { status: 200, body: null };
      const answer = typeof given === "function" ? await given() : given;
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { "content-type": "application/json" },
      });
    }),
  );
  return calls;
}

const offer = (body: string): Answer => ({
  status: 200,
  body: { rid: 1, version: "0.3.0", date: null, body, currentVersion: "0.2.2", rawJson: {} },
});

function mountToast(controller: UpdateController) {
  const services = { lifecycle: { version: async () => "0.2.2" } } as unknown as ApplicationServices;
  return render(
    <ApplicationServicesProvider services={services}>
      <ToastProvider>
        <UpdateProvider controller={controller} release={{ version: "0.2.2", notes: "" }}>
          <UpdateToast />
        </UpdateProvider>
      </ToastProvider>
    </ApplicationServicesProvider>,
  );
}

const notifications = () => within(screen.getByLabelText("Notifications"));

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the desktop updater", () => {
  it("shows the shell's sentence when the download fails its signature check", async () => {
    const sentence = "The downloaded update failed its signature check and was not installed.";
    const calls = fakeShell({
      "plugin:updater|check": offer(""),
      "plugin:updater|download": { status: 400, body: sentence },
    });
    const controller = new UpdateController(desktopUpdater());
    mountToast(controller);
    await act(() => controller.check());
    await act(() => controller.download());
    expect(await notifications().findByText(sentence)).toBeTruthy();
    expect(notifications().getByText("Update failed")).toBeTruthy();
    expect(notifications().getByRole("button", { name: "Download" })).toBeTruthy();
    // A download is bounded by the shell's stall limit, not by a deadline for the whole of it.
    const download = calls.find((call) => call.command === "plugin:updater|download");
    expect(download?.args).toEqual({ onEvent: { $yorlChannel: expect.any(Number) as number }, rid: 1 });
  });

  it.each([
    [
      "a manifest with a repeated key",
      "Could not check for updates: the update server's manifest gives a key twice, so Yorl does not trust it.",
    ],
    [
      "a manifest sent to another site",
      "Could not check for updates: the update server sent the check to another site, which Yorl does not follow.",
    ],
  ])("a check refused for %s shows the shell's sentence", async (_name, sentence) => {
    fakeShell({ "plugin:updater|check": { status: 400, body: sentence } });
    const controller = new UpdateController(desktopUpdater());
    mountToast(controller);
    await act(() => controller.check());
    expect(await notifications().findByText(sentence)).toBeTruthy();
    expect(notifications().getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("says an older release on offer is older", async () => {
    fakeShell({
      "plugin:updater|check": { status: 200, body: { older: true, version: "0.1.0", currentVersion: "0.2.2" } },
    });
    const controller = new UpdateController(desktopUpdater());
    mountToast(controller);
    await act(() => controller.check());
    expect(
      await notifications().findByText(
        "The update server offers Yorl v0.1.0, which is older than the running v0.2.2, so nothing was installed.",
      ),
    ).toBeTruthy();
  });

  it("Cancel in the download toast closes the update, which ends its download", async () => {
    let refuse: () => void = () => {};
    const calls = fakeShell({
      "plugin:updater|check": offer(""),
      "plugin:updater|download": () =>
        new Promise((resolve) => {
          refuse = () => resolve({ status: 400, body: "The update download was cancelled." });
        }),
      "plugin:resources|close": async () => {
        refuse();
        return { status: 200, body: null };
      },
    });
    const controller = new UpdateController(desktopUpdater());
    mountToast(controller);
    await act(() => controller.check());
    let downloading: Promise<void> = Promise.resolve();
    act(() => {
      downloading = controller.download();
    });
    const cancel = await notifications().findByRole("button", { name: "Cancel" });
    act(() => cancel.click());
    await act(() => downloading);
    expect(controller.getSnapshot()).toMatchObject({ phase: "idle", notice: undefined });
    expect(calls.filter((call) => call.command === "plugin:resources|close").map((call) => call.args)).toEqual([
      { rid: 1 },
    ]);
    await vi.waitFor(() => expect(screen.queryByText("Yorl v0.3.0")).toBeNull());
  });

  it("keeps the text of a link in the update's notes", async () => {
    fakeShell({
      "plugin:updater|check": offer(
        "Read the [migration guide](https://example.com/guide) before updating.\n\n![x](y.png)",
      ),
    });
    const controller = new UpdateController(desktopUpdater());
    mountToast(controller);
    await act(() => controller.check());
    const paragraph = await notifications().findByText("Read the migration guide before updating.");
    expect(paragraph.tagName).toBe("P");
    expect(screen.getByLabelText("Notifications").querySelector("a, img")).toBeNull();
  });
});
