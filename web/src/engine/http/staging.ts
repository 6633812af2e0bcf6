// A request body as the native side takes it: inline bytes in base64, or files staged with the
// host's request-body store and named by reference (alone or as the parts of a form), or only a
// summary of them where nothing is sent; and the release of what was staged.
import { bytesToBase64 } from "@/lib/base64";
import { FALLBACK_MEDIA_TYPE, type HostServices } from "@/services";
import type { RequestBody } from "@/model/request-defaults";
import { activeFormRows, bodyBlob } from "./body";
import type { BodySummary } from "./transport";

export const NATIVE_BODIES_UNAVAILABLE = "Native request body storage is unavailable.";

export type FileMode = "inline" | "native" | "summary";
export type RequestBodies = HostServices["requestBodies"];

export interface RequestFileRef {
  id: string;
  name: string;
  size: number;
  mediaType: string;
}

export type BodyPart =
  | { kind: "file"; name: string; reference: RequestFileRef }
  | { kind: "text"; name: string; value: string; mediaType: string };
export type BodySource = { kind: "file"; reference: RequestFileRef } | { kind: "multipart"; parts: BodyPart[] };

export interface StagedBody {
  bodyBase64: string | null;
  bodySource?: BodySource;
  bodySummary?: BodySummary;
  references: RequestFileRef[];
}

export interface StagingOptions {
  fileMode?: FileMode;
  requestBodies?: RequestBodies;
  signal?: AbortSignal;
}

export async function blobToBase64(blob: Blob | null | undefined): Promise<string | null> {
  if (!blob) return null;
  return bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
}

const fileSummary = (file: File) => ({
  fileName: file.name,
  byteLength: file.size,
  mediaType: file.type || FALLBACK_MEDIA_TYPE,
});

async function inlineBytes(body: RequestBody): Promise<StagedBody> {
  return { bodyBase64: await blobToBase64(bodyBlob(body)), references: [] };
}

export async function releaseStagedFiles(
  references: readonly RequestFileRef[],
  requestBodies?: RequestBodies,
): Promise<void> {
  for (const reference of references) {
    try {
      await requestBodies?.release(reference);
    } catch {
      // A staged file that cannot be released now is removed by the store's own expiry.
    }
  }
}

export async function stageRequestBody(body: RequestBody, options: StagingOptions = {}): Promise<StagedBody> {
  const mode = options.fileMode ?? (options.requestBodies ? "native" : "inline");
  const fileRows = () => activeFormRows(body).filter((row) => row.fieldType === "file" && row.attachment);
  if (mode === "summary") {
    if (body.type === "binary" && body.binary) {
      return { bodyBase64: null, bodySummary: { kind: "file", ...fileSummary(body.binary.file) }, references: [] };
    }
    if (body.type === "form-data" && fileRows().length > 0) {
      return {
        bodyBase64: null,
        bodySummary: {
          kind: "multipart",
          partCount: activeFormRows(body).length,
          files: fileRows().map((row) => fileSummary(row.attachment!)),
        },
        references: [],
      };
    }
    return inlineBytes(body);
  }
  if (mode === "inline") return inlineBytes(body);

  const requestBodies = options.requestBodies;
  if (!requestBodies) throw new Error(NATIVE_BODIES_UNAVAILABLE);
  const stage = async (file: File) => (await requestBodies.stage(file, options.signal)) as RequestFileRef;
  if (body.type === "binary") {
    if (!body.binary) return { bodyBase64: null, references: [] };
    const reference = await stage(body.binary.file);
    return { bodyBase64: null, bodySource: { kind: "file", reference }, references: [reference] };
  }
  if (body.type !== "form-data" || fileRows().length === 0) return inlineBytes(body);
  const references: RequestFileRef[] = [];
  const parts: BodyPart[] = [];
  try {
    for (const row of activeFormRows(body)) {
      if (row.fieldType === "file") {
        if (!row.attachment) continue;
        const reference = await stage(row.attachment);
        references.push(reference);
        parts.push({ kind: "file", name: row.key, reference });
      } else {
        parts.push({
          kind: "text",
          name: row.key,
          value: row.value.replace(/\r\n|\r|\n/g, "\r\n"),
          mediaType: row.contentType || "text/plain",
        });
      }
    }
  } catch (error) {
    await releaseStagedFiles(references, requestBodies);
    throw error;
  }
  return { bodyBase64: null, bodySource: { kind: "multipart", parts }, references };
}

export function summaryOfSource(source: BodySource): BodySummary {
  const describe = (reference: RequestFileRef) => ({
    fileName: reference.name,
    byteLength: reference.size,
    mediaType: reference.mediaType,
  });
  if (source.kind === "file") return { kind: "file", ...describe(source.reference) };
  return {
    kind: "multipart",
    partCount: source.parts.length,
    files: source.parts.flatMap((part) => (part.kind === "file" ? [describe(part.reference)] : [])),
  };
}
