// The updater adapter over the real command bridge (a stubbed fetch answers as the shell does),
// driving the controller and the update toast the user sees.
import { act, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { UpdateController, UpdateProvider, UpdateToast } from "@/app/updates";
import { ToastProvider } from "@/ui";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { desktopUpdater } from "./desktop-updater";

type Answer = { status: number; body: unknown };

/** The command bridge as the shell answers it: JSON on 200, the one sentence otherwise. */
function fakeShell(answers: Record<string, Answer>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
      calls.push({ command, args: JSON.parse(init.body as string) as Record<string, unknown> });
      const answer = answers[command] ?? { status: 200, body: null };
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
