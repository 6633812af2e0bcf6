import { describe, expect, it, vi } from "vitest";
import { CommandError } from "@/lib/errors";
import {
  CHECK_ANSWER_UNREADABLE,
  DOWNLOAD_FAILED,
  INSTALL_FAILED,
  RESTART_FAILED,
  RESTART_SAVE_FAILED,
  UpdateController,
  type UpdateHandle,
  type UpdaterAdapter,
} from "./update-controller";
import { actionLabel, progressText, statusLine, updateTitle } from "./update-toast";

/** An updater whose answers the test decides; rejections carry a sentence like the bridge's. */
function fakeUpdater(options: { update?: Partial<UpdateHandle> | null; check?: () => Promise<unknown> } = {}) {
  const handle: UpdateHandle = {
    version: "0.3.0",
    notes: "### Fixed\n- A thing",
    download: vi.fn(async (progress) => {
      progress(0, 2048);
      progress(1024, 2048);
      progress(2048, 2048);
    }),
    install: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    ...options.update,
  };
  const adapter: UpdaterAdapter = {
    check: vi.fn(
      async () => (await (options.check?.() ?? Promise.resolve(options.update === null ? null : handle))) as never,
    ),
    restart: vi.fn(async () => {}),
  };
  return { adapter, handle };
}

/** A refusal as the bridge delivers it: a CommandError carrying the shell's sentence. */
const fail = (sentence: string) => () => Promise.reject(new CommandError(sentence, "plugin:updater"));
const SIGNATURE_FAILED = "The downloaded update failed its signature check and was not installed.";
/** The shell's sentence for a check that got no answer at all. */
const CHECK_FAILED = "Could not check for updates. Check your connection and try again.";

describe("UpdateController", () => {
  it("without an updater stays disabled whatever is asked", async () => {
    const controller = new UpdateController();
    controller.start();
    await controller.check();
    await controller.download();
    await controller.restart();
    await controller.activate();
    expect(controller.getSnapshot()).toEqual({ phase: "disabled", received: 0 });
  });

  it("the silent start finds no update and shows nothing; a manual check says up to date", async () => {
    const { adapter } = fakeUpdater({ update: null });
    const controller = new UpdateController(adapter);
    controller.start();
    controller.start();
    await vi.waitFor(() => expect(adapter.check).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(controller.getSnapshot().phase).toBe("idle"));
    expect(controller.getSnapshot().notice).toBeUndefined();
    await controller.check();
    expect(controller.getSnapshot()).toMatchObject({ phase: "idle", notice: "current" });
    expect(updateTitle(controller.getSnapshot())).toBe("You’re up to date");
    expect(statusLine(controller.getSnapshot())).toBe("You have the latest version of Yorl.");
  });

  it("goes from a found update through download, install and restart, with the texts of each phase", async () => {
    const { adapter, handle } = fakeUpdater();
    const controller = new UpdateController(adapter);
    const phases: string[] = [];
    controller.subscribe(() => phases.push(controller.getSnapshot().phase));
    await controller.check(false);
    const found = controller.getSnapshot();
    expect(found).toMatchObject({ phase: "available", notice: "update", version: "0.3.0", notes: handle.notes });
    expect([updateTitle(found), actionLabel(found), statusLine(found)]).toEqual([
      "Yorl v0.3.0",
      "Download",
      "A new version is available.",
    ]);

    await controller.activate();
    const downloaded = controller.getSnapshot();
    expect(downloaded).toMatchObject({ phase: "downloaded", received: 2048, total: 2048, notice: "update" });
    expect([actionLabel(downloaded), statusLine(downloaded)]).toEqual([
      "Restart",
      "Ready to install. Restart when you’re ready.",
    ]);

    const saved = vi.fn(async () => {});
    controller.beforeRestart(saved);
    await controller.activate();
    expect(saved).toHaveBeenCalledOnce();
    expect(handle.install).toHaveBeenCalledOnce();
    expect(adapter.restart).toHaveBeenCalledOnce();
    expect(phases).toEqual([
      "checking",
      "available",
      "downloading",
      "downloading",
      "downloading",
      "downloading",
      "downloaded",
      "installing",
      "installed",
    ]);
  });

  it.each([
    ["check from idle", { check: fail(CHECK_FAILED) }, [] as const, "idle", CHECK_FAILED, "Try again"],
    [
      "download, with the shell's sentence",
      { update: { download: fail(SIGNATURE_FAILED) } },
      ["check", "download"] as const,
      "available",
      SIGNATURE_FAILED,
      "Download",
    ],
    [
      "download without a sentence",
      { update: { download: () => Promise.reject(new TypeError("Expected number, received string")) } },
      ["check", "download"] as const,
      "available",
      DOWNLOAD_FAILED,
      "Download",
    ],
    [
      "install",
      { update: { install: fail("read-only") } },
      ["check", "download", "restart"] as const,
      "downloaded",
      INSTALL_FAILED,
      "Restart",
    ],
  ])(
    "a failed %s leaves a phase to retry from, with its sentence",
    async (_name, options, steps, phase, error, label) => {
      const { adapter } = fakeUpdater(options);
      const controller = new UpdateController(adapter);
      for (const step of steps) await controller[step]();
      if (steps.length === 0) await controller.check();
      const state = controller.getSnapshot();
      expect(state).toMatchObject({ phase, notice: "error", error });
      expect([updateTitle(state), actionLabel(state), statusLine(state)]).toEqual(["Update failed", label, error]);
    },
  );

  it("retries a failed install by installing again, but a failed restart after an install only restarts", async () => {
    let installs = 0;
    const { adapter, handle } = fakeUpdater();
    handle.install = vi.fn(async () => {
      if (installs++ === 0) throw new Error("disk full");
    });
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.download();
    await controller.restart();
    expect(controller.getSnapshot()).toMatchObject({ phase: "downloaded", error: INSTALL_FAILED });

    adapter.restart = vi.fn(fail("exec failed"));
    await controller.restart();
    expect(handle.install).toHaveBeenCalledTimes(2);
    expect(controller.getSnapshot()).toMatchObject({ phase: "installed", notice: "error", error: RESTART_FAILED });
    expect(actionLabel(controller.getSnapshot())).toBe("Restart");

    adapter.restart = vi.fn(async () => {});
    await controller.restart();
    expect(handle.install).toHaveBeenCalledTimes(2);
    expect(adapter.restart).toHaveBeenCalledOnce();
  });

  it("a failed save stops the restart before anything is installed", async () => {
    const { adapter, handle } = fakeUpdater();
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.download();
    controller.beforeRestart(fail("save failed"));
    await controller.restart();
    expect(handle.install).not.toHaveBeenCalled();
    expect(controller.getSnapshot()).toMatchObject({
      phase: "downloaded",
      notice: "error",
      error: RESTART_SAVE_FAILED,
    });
  });

  it("a check while an update is downloaded only shows the notice again", async () => {
    const { adapter } = fakeUpdater();
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.download();
    controller.dismiss();
    await controller.check();
    expect(adapter.check).toHaveBeenCalledOnce();
    expect(controller.getSnapshot()).toMatchObject({ phase: "downloaded", notice: "update" });
  });

  it("runs one operation at a time: a second click while checking does nothing", async () => {
    let answer: (value: null) => void = () => {};
    const { adapter } = fakeUpdater({ check: () => new Promise((resolve) => (answer = resolve)) });
    const controller = new UpdateController(adapter);
    const first = controller.check();
    await controller.check();
    await controller.activate();
    expect(adapter.check).toHaveBeenCalledOnce();
    answer(null);
    await first;
    expect(controller.getSnapshot().phase).toBe("idle");
  });

  it("closes an earlier update that a later check replaced", async () => {
    const { adapter, handle } = fakeUpdater();
    const second = { ...handle, version: "0.3.1", close: vi.fn(async () => {}) };
    const controller = new UpdateController(adapter);
    await controller.check();
    vi.mocked(adapter.check).mockResolvedValueOnce(second);
    await controller.check();
    expect(handle.close).toHaveBeenCalledOnce();
    expect(controller.getSnapshot().version).toBe("0.3.1");
  });

  it("keeps the second prepare-restart hook when the first is unregistered after it", async () => {
    const { adapter } = fakeUpdater();
    const controller = new UpdateController(adapter);
    const first = vi.fn(async () => {});
    const second = vi.fn(async () => {});
    const unregisterFirst = controller.beforeRestart(first);
    controller.beforeRestart(second);
    unregisterFirst();
    await controller.check();
    await controller.download();
    await controller.restart();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });

  it("present shows the notice again only when there is an update", async () => {
    const { adapter } = fakeUpdater();
    const controller = new UpdateController(adapter);
    controller.present();
    expect(controller.getSnapshot().notice).toBeUndefined();
    await controller.check();
    controller.dismiss();
    controller.present();
    expect(controller.getSnapshot().notice).toBe("update");
    expect(adapter.check).toHaveBeenCalledOnce();
  });

  it("present after a failed download checks again instead of showing the old failure", async () => {
    const { adapter, handle } = fakeUpdater({ update: { download: fail(SIGNATURE_FAILED) } });
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.download();
    controller.dismiss();
    const fixed = { ...handle, version: "0.3.1", download: vi.fn(async () => {}) };
    vi.mocked(adapter.check).mockResolvedValueOnce(fixed);
    controller.present();
    expect(controller.getSnapshot()).toMatchObject({ phase: "checking", error: undefined });
    await vi.waitFor(() => expect(controller.getSnapshot().phase).toBe("available"));
    expect(controller.getSnapshot()).toMatchObject({ version: "0.3.1", notice: "update", error: undefined });
    expect(adapter.check).toHaveBeenCalledTimes(2);
  });

  it("present after a failed install shows that failure, whose action restarts again", async () => {
    const { adapter } = fakeUpdater({ update: { install: fail("Could not install the update. Try Restart again.") } });
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.download();
    await controller.restart();
    controller.dismiss();
    controller.present();
    expect(controller.getSnapshot()).toMatchObject({ phase: "downloaded", notice: "error", error: INSTALL_FAILED });
    expect(adapter.check).toHaveBeenCalledOnce();
  });
});

describe("the sentences of a check", () => {
  const MISSING = "Could not check for updates. The update server answered HTTP 404.";
  const SERVER_ERROR = "Could not check for updates. The update server answered HTTP 500.";
  const REPEATED_KEY =
    "Could not check for updates: the update server's manifest gives a key twice, so Yorl does not trust it.";
  const REDIRECTED =
    "Could not check for updates: the update server sent the check to another site, which Yorl does not follow.";
  it.each([
    ["a manifest with a repeated key", fail(REPEATED_KEY), REPEATED_KEY],
    ["a manifest sent to another site", fail(REDIRECTED), REDIRECTED],
    ["no connection", fail(CHECK_FAILED), CHECK_FAILED],
    ["a missing manifest", fail(MISSING), MISSING],
    ["a server error", fail(SERVER_ERROR), SERVER_ERROR],
    ["an answer of another shape", () => Promise.reject(new TypeError("Expected number")), CHECK_ANSWER_UNREADABLE],
    ["a refusal without a sentence", fail(""), CHECK_ANSWER_UNREADABLE],
  ])("%s reads as the shell says it, from the check at start and from a manual one", async (_name, check, sentence) => {
    for (const manual of [false, true]) {
      const { adapter } = fakeUpdater({ check });
      const controller = new UpdateController(adapter);
      if (manual) await controller.check();
      else controller.start();
      await vi.waitFor(() => expect(controller.getSnapshot().phase).toBe("idle"));
      const state = controller.getSnapshot();
      expect([updateTitle(state), statusLine(state), actionLabel(state)]).toEqual([
        "Update failed",
        sentence,
        "Try again",
      ]);
    }
  });

  it("a failed check drops the earlier offer, so its action checks again rather than downloading it", async () => {
    const { adapter, handle } = fakeUpdater();
    const controller = new UpdateController(adapter);
    await controller.check();
    expect(controller.getSnapshot().phase).toBe("available");
    vi.mocked(adapter.check).mockImplementationOnce(fail(CHECK_FAILED));
    await controller.check();
    const state = controller.getSnapshot();
    expect(state).toMatchObject({ phase: "idle", version: undefined, notice: "error", error: CHECK_FAILED });
    expect(handle.close).toHaveBeenCalledOnce();
    expect(actionLabel(state)).toBe("Try again");
    await controller.activate();
    expect(handle.download).not.toHaveBeenCalled();
    expect(adapter.check).toHaveBeenCalledTimes(3);
  });

  it("an older release on offer is named, not passed off as the latest", async () => {
    const { adapter } = fakeUpdater({ check: async () => ({ version: "0.1.0", running: "0.2.2" }) });
    const controller = new UpdateController(adapter);
    await controller.check(false);
    expect(controller.getSnapshot()).toMatchObject({ phase: "idle", notice: undefined });
    await controller.check();
    const state = controller.getSnapshot();
    expect(state).toMatchObject({ phase: "idle", notice: "current", older: { version: "0.1.0", running: "0.2.2" } });
    expect([updateTitle(state), statusLine(state)]).toEqual([
      "You’re up to date",
      "The update server offers Yorl v0.1.0, which is older than the running v0.2.2, so nothing was installed.",
    ]);
    vi.mocked(adapter.check).mockResolvedValueOnce(null);
    await controller.check();
    expect(statusLine(controller.getSnapshot())).toBe("You have the latest version of Yorl.");
  });
});

describe("the sentences of a download", () => {
  const CUT_SHORT = "Could not download the update. The download stopped after 1.0 of 3.0 MB. Try downloading again.";
  const MISSING = "Could not download the update. The update server answered HTTP 404. Try downloading again later.";
  it.each([
    ["a download that broke off", CUT_SHORT],
    ["a missing package", MISSING],
  ])("%s reads as the shell says it, and Download tries again", async (_name, sentence) => {
    const download = vi.fn(async (progress: (received: number, total: number | undefined) => void) => {
      progress(1_048_576, 3_145_728);
      throw new CommandError(sentence, "plugin:updater|download");
    });
    const { adapter } = fakeUpdater({ update: { download } });
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.download();
    const state = controller.getSnapshot();
    expect(state).toMatchObject({ phase: "available", notice: "error", error: sentence });
    expect([updateTitle(state), statusLine(state), actionLabel(state)]).toEqual([
      "Update failed",
      sentence,
      "Download",
    ]);
    await controller.activate();
    expect(download).toHaveBeenCalledTimes(2);
  });
});

describe("cancelling a download", () => {
  /** A download that runs until the shell answers it; closing the update makes the shell refuse it. */
  function pendingDownload() {
    let refuse: (error: Error) => void = () => {};
    let finish: () => void = () => {};
    const { adapter, handle } = fakeUpdater({
      update: {
        download: vi.fn(
          (progress: (received: number, total: number | undefined) => void) =>
            new Promise<void>((resolve, reject) => {
              progress(10, 1000);
              refuse = reject;
              finish = resolve;
            }),
        ),
      },
    });
    handle.close = vi.fn(async () => refuse(new CommandError("The update download was cancelled.", "x")));
    return { adapter, handle, finish: () => finish() };
  }

  it("stops the download, leaves no failure and frees the updater for the next check", async () => {
    const { adapter, handle } = pendingDownload();
    const controller = new UpdateController(adapter);
    await controller.check();
    const downloading = controller.download();
    expect(controller.getSnapshot().phase).toBe("downloading");
    await controller.cancel();
    await downloading;
    expect(handle.close).toHaveBeenCalledOnce();
    expect(controller.getSnapshot()).toMatchObject({ phase: "idle", notice: undefined, error: undefined });
    await controller.check();
    expect(adapter.check).toHaveBeenCalledTimes(2);
    expect(controller.getSnapshot().phase).toBe("available");
  });

  it("releases a download that finished as the cancel went out", async () => {
    const { adapter, handle, finish } = pendingDownload();
    handle.close = vi.fn(async () => {});
    const controller = new UpdateController(adapter);
    await controller.check();
    const downloading = controller.download();
    await controller.cancel();
    finish();
    await downloading;
    expect(handle.close).toHaveBeenCalledTimes(2);
    expect(controller.getSnapshot()).toMatchObject({ phase: "idle", notice: undefined });
  });

  it("does nothing when no download runs", async () => {
    const { adapter, handle } = fakeUpdater();
    const controller = new UpdateController(adapter);
    await controller.check();
    await controller.cancel();
    expect(handle.close).not.toHaveBeenCalled();
    expect(controller.getSnapshot().phase).toBe("available");
  });
});

describe("the download line", () => {
  it.each([
    [3_670_016, undefined, "3.5 MB downloaded"],
    [0, undefined, "0.0 MB downloaded"],
    [512, 1024, "50%"],
    [1, 200, "1%"],
    [5000, 1000, "100%"],
  ])("reads %s of %s as %s", (received, total, text) => {
    expect(progressText(received, total)).toBe(text);
  });
});
