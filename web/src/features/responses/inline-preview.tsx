// Previews and saving of bodies held in the page.
import type { InlineResponse } from "@/engine";
import { responseMediaType, suggestedFileName, type BodyKind } from "./body-kind";
import { DownloadInlineButton } from "./downloads";
import { withPreviewSecurityPolicy } from "./preview-policy";
import { BinaryNotice, MediaElement } from "./stored-media";

export function bodyDataUrl(response: Pick<InlineResponse, "headers" | "bodyBase64">): string {
  return `data:${responseMediaType(response.headers) || "application/octet-stream"};base64,${response.bodyBase64}`;
}

/**
 * HTML runs in a frame without any sandbox permission: no script, no form, no plugin, and an
 * opaque origin, so nothing in it can reach the application's page or its command bridge.
 */
export function InlinePreview({ response, info }: { response: InlineResponse; info: BodyKind }) {
  if (info.kind === "html") {
    return (
      <iframe
        title="HTML response preview"
        sandbox=""
        referrerPolicy="no-referrer"
        srcDoc={withPreviewSecurityPolicy(response.text)}
        className="min-h-0 w-full flex-1 border-0 bg-white"
      />
    );
  }
  if (info.kind === "image" || info.kind === "audio" || info.kind === "video") {
    return (
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-ui-4">
        <MediaElement kind={info.kind} source={bodyDataUrl(response)} />
      </div>
    );
  }
  return null;
}

export function InlineBinaryNotice({ response }: { response: InlineResponse }) {
  const mediaType = responseMediaType(response.headers) || "application/octet-stream";
  return (
    <BinaryNotice
      fileName={suggestedFileName(response.headers, response.url, mediaType)}
      mediaType={mediaType}
      size={response.size}
      action={<DownloadInlineButton response={response} />}
    />
  );
}
