// The request-code dialog, with the generators of every code format and the dependency script,
// is fetched when it is first opened; this file names it without importing it.
import { deferredView } from "@/ui";
import type { RequestCodeDialogProps } from "./request-code-dialog";

export const RequestCodeDialog = deferredView<RequestCodeDialogProps>(
  () => import("./request-code-dialog").then((module) => module.RequestCodeDialog),
  { fallback: null },
);
