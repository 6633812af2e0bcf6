export * from "./update-controller";
export { ReleaseNotesPage } from "./release-notes-page";
export { UpdateProgressBar } from "./update-progress-bar";
export {
  NOTES_NOT_BUNDLED,
  RELEASE_NOTES_TAB,
  SEEN_VERSION_KEY,
  UpdateProvider,
  useUpdate,
  type ReleaseRecord,
  type UpdateContextValue,
} from "./update-provider";
export { UPDATE_NOTICE_FAILED, UpdateToast } from "./update-toast";
