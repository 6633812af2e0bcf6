// The updater adapter over the shell's updater, resources and process plugins.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import type { UpdateHandle, UpdaterAdapter } from "@/app/updates";
import { Channel, invoke } from "@/platform/ipc";
import { finishUsageSession, IS_DESKTOP } from "./usage-statistics";

const CHECK_TIMEOUT_MS = 30_000;

const offerSchema = lazySchema(() =>
  z.object({
    rid: z.number(),
    version: z.string(),
    body: z.string().nullish(),
  }),
);

/** A release on offer that is older than the running one: nothing to download. */
const olderSchema = lazySchema(() =>
  z.object({
    older: z.literal(true),
    version: z.string(),
    currentVersion: z.string(),
  }),
);

const eventSchema = lazySchema(() =>
  z.discriminatedUnion("event", [
    z.object({ event: z.literal("Started"), data: z.object({ contentLength: z.number().nullish() }) }),
    z.object({ event: z.literal("Progress"), data: z.object({ chunkLength: z.number() }) }),
    z.object({ event: z.literal("Finished") }),
  ]),
);

function updateHandle(rid: number, version: string, notes: string): UpdateHandle {
  let bytesRid: number | null = null;
  return {
    version,
    notes,
    async download(progress) {
      let received = 0;
      let total: number | undefined;
      const channel = new Channel((message) => {
        const parsed = eventSchema.safeParse(message);
        if (!parsed.success) return;
        if (parsed.data.event === "Started") {
          total = parsed.data.data.contentLength ?? undefined;
          received = 0;
        } else if (parsed.data.event === "Progress") {
          received += parsed.data.data.chunkLength;
        }
        progress(received, total);
      });
      try {
        // No time-out in all: a large update on a slow link takes as long as it keeps moving,
        // and the shell ends a download that stalls.
        bytesRid = z.number().parse(await invoke("plugin:updater|download", { onEvent: channel, rid }));
      } finally {
        channel.close();
      }
    },
    async install() {
      await invoke("plugin:updater|install", { updateRid: rid, bytesRid });
    },
    // Closing the update also cancels its download, if one runs.
    async close() {
      if (bytesRid !== null) await invoke("plugin:resources|close", { rid: bytesRid });
      await invoke("plugin:resources|close", { rid });
    },
  };
}

/** The adapter over the shell's plugins; the application uses it only inside the desktop shell. */
export function desktopUpdater(): UpdaterAdapter {
  return {
    async check() {
      const answer = await invoke("plugin:updater|check", { timeout: CHECK_TIMEOUT_MS });
      if (answer === null) return null;
      const older = olderSchema.safeParse(answer);
      if (older.success) return { version: older.data.version, running: older.data.currentVersion };
      const offer = offerSchema.parse(answer);
      return updateHandle(offer.rid, offer.version, offer.body ?? "");
    },
    async restart() {
      await finishUsageSession();
      await invoke("plugin:process|restart");
    },
  };
}

export const DESKTOP_UPDATER: UpdaterAdapter | undefined = IS_DESKTOP ? desktopUpdater() : undefined;
