// What other parts of the interface use of this feature; its other files are its own.
export {
  MANIFEST_FILE_NAME,
  MANIFEST_MISSING,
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
  GLOBAL_WORKSPACE_ID,
  type LocalRecord,
  nativeAttachmentOf,
  readAuthRuntime,
  readGlobalVariables,
  revealSecrets,
  sealSecrets,
  type SecretCache,
  splitWorkspace,
  writeGlobalVariables,
} from "./mapping";
export { normalizeWorkspace } from "./normalize";
export { isSecretHeaderName } from "./schema-resources";
export { secretReference } from "./secrets";
export { validateProject } from "./validate";
export { loadYaml, parseProjectYaml, sidecarPathOf, writeManifestYaml, writeResourceYaml } from "./yaml";
