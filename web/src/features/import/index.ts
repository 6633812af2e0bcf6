// Requests brought in from outside: collections, API descriptions and environments from a file or
// an address, and a pasted cURL command, with a report of what came in.
export {
  IMPORT_COUNT_LABELS,
  importSourceFromText,
  parseImportResult,
  summarizeImport,
  type ImportDiagnostic,
  type ImportReport,
  type ImportSource,
  type ImportsService,
  type ImportTarget,
  type NormalizedImportResult,
} from "./import-result";
export {
  applyEnvironmentImport,
  freeEnvironmentName,
  IMPORT_MESSAGES,
  importNewWorkspace,
  saveImportedProject,
  type ImportedEnvironment,
  type ImportedWorkspace,
  type ImportPersistence,
} from "./apply-import";
export { curlSecretsToVariables, looksLikeCurl, parseCurlCommand } from "./curl";
export { ImportReportDialog, ImportSourceDialog } from "./deferred";
export type { ImportSourceDialogProps } from "./import-source-dialog";
export type { ImportReportDialogProps } from "./import-report-dialog";
