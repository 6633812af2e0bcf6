import type { ReleaseRecord } from "./updates";

/** What this release changed, as the "What’s new" tab shows it after an update. */
export const RELEASE_NOTES: ReleaseRecord = Object.freeze({
  version: "0.2.2",
  date: "2026-10-11",
  notes: [
    "### Improved",
    "- Updates are checked, downloaded and verified in the background; restart when you are ready.",
    "- Usage statistics ask before anything is shared, and can be turned off at any time from the menu.",
    "",
    "### Fixed",
    "- Closing the release-notes tab with the close-tab shortcut now closes it instead of a document.",
  ].join("\n"),
});
