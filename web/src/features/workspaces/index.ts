// A workspace as its project folder and local records hold it: read, checked, split into files and
// assembled again, with an unreadable record set aside.
export {
  FOLDER_FILE_NAME,
  MANIFEST_FILE_NAME,
  MANIFEST_MISSING,
  ProjectFileError,
  type ProjectLayout,
  readProject,
  type ReadProjectResult,
  writeProjectFiles,
  projectFiles,
  ProjectFiles,
} from "./layout";
export { assembleWorkspace } from "./assemble";
export { overFileVersion } from "./file-version";
export {
  type AttachmentLoader,
  type AttachmentRecord,
  decodeFiles,
  encodeFiles,
  nativeAttachmentOf,
} from "./attachments";
export { readAuthRuntime } from "./auth-runtime";
export {
  GLOBAL_VARIABLES_RECORD,
  GLOBAL_WORKSPACE_ID,
  loadGlobalVariables,
  parseGlobalVariables,
  writeGlobalVariables,
} from "./global-variables";
export { requestDocumentOf } from "./request-resources";
export { splitDocumentOf, splitWorkspace } from "./split";
export { type LocalRecord, type SetAside } from "./stored-records";
export { normalizeWorkspace } from "./normalize";
export { asideOf, asideRecordOf, setAsideLabel } from "./set-aside";
export { isSecretHeaderName } from "./schema-resources";
export {
  resolveSecretValue,
  revealSecrets,
  sealSecrets,
  type SecretCache,
  secretGrantReference,
  secretReference,
  storeSecretGrant,
  secretOwnerId,
} from "./secrets";
export { validateProject, validResource } from "./validate";
export {
  loadYaml,
  parseProjectYaml,
  readResourceYaml,
  sidecarPathOf,
  writeManifestYaml,
  writeResourceYaml,
} from "./yaml";
export { readInParallel } from "./parallel-read";
