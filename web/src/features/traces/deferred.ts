// The trace lookup panel and its waterfall are shown only once a response's trace is looked up,
// so they are fetched then; this file names them without importing them.
import type { TraceLookupProps } from "@/features/responses";
import { deferredView } from "@/ui";
import type { TraceWaterfallProps } from "./trace-waterfall";

export const TraceLookupPanel = deferredView<TraceLookupProps>(() =>
  import("./trace-lookup-panel").then((module) => module.TraceLookupPanel),
);

export const TraceWaterfall = deferredView<TraceWaterfallProps>(() =>
  import("./trace-waterfall").then((module) => module.TraceWaterfall),
);
