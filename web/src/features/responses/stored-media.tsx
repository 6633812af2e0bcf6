// Stored images, audio and video play from the "yorl-content" scheme, never through the
// page's memory; other binary bodies are offered for saving only.
import { FileWarning } from "lucide-react";
import { useApplicationServices } from "@/services";
import { formatBytes } from "@/lib/format-bytes";
import type { ContentExchange } from "@/engine";
import { suggestedFileName } from "./body-kind";
import { DownloadResponseButton, storedMediaType } from "./downloads";

export type MediaKind = "image" | "audio" | "video";

const capitalised = (kind: string) => kind.charAt(0).toUpperCase() + kind.slice(1);

export function MediaElement({ kind, source }: { kind: MediaKind; source: string }) {
  if (kind === "image") {
    return <img src={source} alt="Response preview" className="max-h-full max-w-full object-contain" />;
  }
  if (kind === "audio") {
    return <audio src={source} controls preload="metadata" aria-label="Audio response preview" className="w-full" />;
  }
  return (
    <video
      src={source}
      controls
      preload="metadata"
      aria-label="Video response preview"
      className="max-h-full max-w-full"
    />
  );
}

export function StoredMediaPreview({ exchange, kind }: { exchange: ContentExchange; kind: MediaKind }) {
  const { responseContent } = useApplicationServices();
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-ui-3 border-b border-border-subtle px-ui-3 py-ui-2 text-ui-sm text-content-secondary">
        <span className="font-medium text-content-primary">{capitalised(kind)}</span>
        <span>{storedMediaType(exchange)}</span>
        <span>{formatBytes(exchange.content.byteLength)}</span>
        <span className="ml-auto">
          <DownloadResponseButton exchange={exchange} compact />
        </span>
      </div>
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-ui-4">
        <MediaElement kind={kind} source={responseContent.mediaUrl(exchange.content)} />
      </div>
    </div>
  );
}

export function BinaryNotice({
  fileName,
  mediaType,
  size,
  action,
}: {
  fileName: string;
  mediaType: string;
  size: number;
  action: React.ReactNode;
}) {
  return (
    <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-ui-3 p-ui-6 text-center">
      <FileWarning aria-hidden="true" className="size-ui-8 text-content-tertiary" />
      <h3 className="text-ui-lg font-medium text-content-primary">Binary response</h3>
      <p className="text-ui-md text-content-secondary">
        This format cannot be previewed safely. Choose where to save the original response.
      </p>
      <p className="text-ui-sm text-content-tertiary">{[fileName, mediaType, formatBytes(size)].join(" · ")}</p>
      {action}
    </div>
  );
}

export function StoredBinaryNotice({ exchange }: { exchange: ContentExchange }) {
  const mediaType = storedMediaType(exchange);
  return (
    <BinaryNotice
      fileName={suggestedFileName(exchange.response.headers, exchange.response.url, mediaType)}
      mediaType={mediaType}
      size={exchange.content.byteLength}
      action={<DownloadResponseButton exchange={exchange} />}
    />
  );
}
