// One view of the two shapes a shown response takes: inline (its body in memory) or
// content-backed (its body in the response store).
import type { ContentExchange, ExchangeTimeline, InlineResponse } from "@/engine";
import type { HeaderPairs } from "./body-kind";

export type ShownResponse = InlineResponse | ContentExchange;

export interface ResponseSummary {
  url: string;
  status: number;
  statusText: string;
  headers: HeaderPairs;
  httpVersion?: string;
  localAddress?: string;
  remoteAddress?: string;
  durationMs: number;
  size: number;
  timeline: ExchangeTimeline;
}

export function isInlineShown(response: ShownResponse): response is InlineResponse {
  return (
    typeof (response as InlineResponse).text === "string" && typeof (response as InlineResponse).bodyBase64 === "string"
  );
}

export function responseSummary(response: ShownResponse): ResponseSummary {
  if (isInlineShown(response)) return response;
  return { ...response.response, size: response.content.byteLength, timeline: response.timeline };
}
