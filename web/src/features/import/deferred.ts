// The import dialogs are fetched when one is first opened; this file names them without
// importing them.
import { deferredView } from "@/ui";
import type { ImportReportDialogProps } from "./import-report-dialog";
import type { ImportSourceDialogProps } from "./import-source-dialog";

export const ImportSourceDialog = deferredView<ImportSourceDialogProps>(
  () => import("./import-source-dialog").then((module) => module.ImportSourceDialog),
  { fallback: null },
);

export const ImportReportDialog = deferredView<ImportReportDialogProps>(
  () => import("./import-report-dialog").then((module) => module.ImportReportDialog),
  { fallback: null },
);
