import { deferredView } from "@/ui";
import type { ContentExchange } from "@/engine";
import { detectBodyKind, responseMediaType } from "./body-kind";
import type { LargeResponseViewerProps } from "./large-response-viewer";
import { StoredBinaryNotice, StoredMediaPreview } from "./stored-media";

// The viewer of stored bodies, with its paging, search and query machinery, is fetched when the
// first stored body is shown.
const LargeResponseViewer = deferredView<LargeResponseViewerProps>(() =>
  import("./large-response-viewer").then((module) => module.LargeResponseViewer),
);

export interface StoredResponseBodyProps {
  exchange: ContentExchange;
  graphql?: boolean;
  findQuery?: string;
  findMatchIndex?: number;
  regularExpression?: boolean;
  onFindMatchCount?: (count: number) => void;
  onOpenFind?: () => void;
}

export function StoredResponseBody({ exchange, ...rest }: StoredResponseBodyProps) {
  const mediaType = responseMediaType(exchange.response.headers) || exchange.content.mediaType || "";
  const kind = detectBodyKind(mediaType === "" ? [] : [["content-type", mediaType]], "");
  if (kind.kind === "image" || kind.kind === "audio" || kind.kind === "video") {
    return <StoredMediaPreview exchange={exchange} kind={kind.kind} />;
  }
  if (kind.kind === "binary" && mediaType !== "") return <StoredBinaryNotice exchange={exchange} />;
  return <LargeResponseViewer exchange={exchange} {...rest} />;
}
