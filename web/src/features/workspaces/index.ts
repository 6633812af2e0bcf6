// What other parts of the interface use of this feature; its other files are its own.
export {
  MANIFEST_FILE_NAME,
  MANIFEST_MISSING,
  ProjectFileError,
  type ProjectLayout,
  readProject,
  type ReadProjectResult,
  writeProjectFiles,
} from "./layout";
export {
  assembleWorkspace,
  type AttachmentLoader,
  type AttachmentRecord,
  decodeFiles,
  encodeFiles,
  GLOBAL_VARIABLES_RECORD,
  GLOBAL_WORKSPACE_ID,
  loadGlobalVariables,
  type LocalRecord,
  parseGlobalVariables,
  nativeAttachmentOf,
  readAuthRuntime,
  revealSecrets,
  sealSecrets,
  type SecretCache,
  type SetAside,
  splitWorkspace,
  writeGlobalVariables,
} from "./mapping";
export { normalizeWorkspace } from "./normalize";
export { setAsideLabel } from "./set-aside";
export { isSecretHeaderName } from "./schema-resources";
export { secretReference } from "./secrets";
export { validateProject } from "./validate";
export { loadYaml, parseProjectYaml, sidecarPathOf, writeManifestYaml, writeResourceYaml } from "./yaml";
