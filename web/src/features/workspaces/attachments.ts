// Request attachments in local records: files become attachment records keyed by their digest
// and descriptor, and come back as files (native ones load their bytes on first read).
import { base64ByteLength, base64ToBytes, bytesToBase64 } from "@/lib/base64";
import { sha256Hex } from "@/lib/digest";
import { isObject } from "@/lib/guards";

export type AttachmentLoader = (workspaceId: string, attachmentId: string) => Promise<Uint8Array>;

export const ATTACHMENT_DAMAGED = "A local request attachment is missing or damaged.";

type Plain = Record<string, unknown>;
const isFile = (v: unknown): v is File => typeof File !== "undefined" && v instanceof File;

export interface AttachmentRecord {
  version: 1;
  name: string;
  type: string;
  lastModified: number;
  size: number;
  base64?: string;
  native?: true;
}

const nativeFiles = new WeakMap<File, { workspaceId: string; attachmentId: string }>();
const attachmentIds = new WeakMap<File, Promise<{ id: string; digest: string; record: AttachmentRecord }>>();

class NativeAttachmentFile extends File {
  private loaded: Promise<Uint8Array> | undefined;
  constructor(
    record: AttachmentRecord,
    private readonly load: () => Promise<Uint8Array>,
  ) {
    super([], record.name, { type: record.type, lastModified: record.lastModified });
    Object.defineProperty(this, "size", { value: record.size });
  }
  private read(): Promise<Uint8Array> {
    this.loaded ??= this.load();
    return this.loaded;
  }
  override async arrayBuffer(): Promise<ArrayBuffer> {
    const bytes = await this.read();
    return bytes.slice().buffer;
  }
  override async text(): Promise<string> {
    return new TextDecoder().decode(await this.read());
  }
}

export function nativeAttachmentOf(file: File): { workspaceId: string; attachmentId: string } | undefined {
  return nativeFiles.get(file);
}

async function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(new Error(ATTACHMENT_DAMAGED));
    reader.readAsArrayBuffer(file);
  });
}

const SLICE = 196_608;

async function base64Of(bytes: Uint8Array): Promise<string> {
  if (bytes.length < 1_048_576) return bytesToBase64(bytes);
  let text = "";
  for (let offset = 0; offset < bytes.length; offset += SLICE) {
    text += bytesToBase64(bytes.subarray(offset, offset + SLICE));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return text;
}

export function attachmentOf(file: File): Promise<{ id: string; digest: string; record: AttachmentRecord }> {
  let known = attachmentIds.get(file);
  if (!known) {
    known = (async () => {
      const bytes = await fileBytes(file);
      const digest = await sha256Hex(bytes);
      const descriptor = await sha256Hex(JSON.stringify([file.name, file.type, file.lastModified, digest]));
      const record: AttachmentRecord = {
        version: 1,
        name: file.name,
        type: file.type,
        lastModified: file.lastModified,
        size: bytes.length,
        base64: await base64Of(bytes),
      };
      return { id: `${digest}-${descriptor.slice(0, 16)}`, digest, record };
    })();
    attachmentIds.set(file, known);
  }
  return known;
}

export async function encodeFiles(value: unknown, map?: Map<string, AttachmentRecord>): Promise<unknown> {
  if (isFile(value)) {
    const native = nativeAttachmentOf(value);
    if (native && map) {
      map.set(native.attachmentId, {
        version: 1,
        native: true,
        name: value.name,
        type: value.type,
        lastModified: value.lastModified,
        size: value.size,
      });
      return { __yorlFileRef: native.attachmentId };
    }
    const { id, record } = await attachmentOf(value);
    if (map) {
      map.set(id, record);
      return { __yorlFileRef: id };
    }
    return { __yorlFile: record };
  }
  if (Array.isArray(value)) return Promise.all(value.map((item) => encodeFiles(item, map)));
  if (!isObject(value)) return value;
  const result: Plain = {};
  for (const [key, item] of Object.entries(value)) result[key] = await encodeFiles(item, map);
  return result;
}

export function decodeAttachment(
  record: unknown,
  id: string | undefined,
  workspaceId: string,
  loader?: AttachmentLoader,
): File {
  if (
    !isObject(record) ||
    record.version !== 1 ||
    typeof record.name !== "string" ||
    typeof record.type !== "string" ||
    typeof record.lastModified !== "number"
  ) {
    throw new Error(ATTACHMENT_DAMAGED);
  }
  if (record.native === true) {
    const size = record.size;
    if (id === undefined || !loader || typeof size !== "number" || !Number.isSafeInteger(size) || size < 0)
      throw new Error(ATTACHMENT_DAMAGED);
    const file = new NativeAttachmentFile(record as unknown as AttachmentRecord, () => loader(workspaceId, id));
    nativeFiles.set(file, { workspaceId, attachmentId: id });
    return file;
  }
  if (typeof record.base64 !== "string") throw new Error(ATTACHMENT_DAMAGED);
  if (record.size !== undefined && record.size !== base64ByteLength(record.base64)) throw new Error(ATTACHMENT_DAMAGED);
  let bytes: Uint8Array;
  try {
    bytes = base64ToBytes(record.base64);
  } catch {
    throw new Error(ATTACHMENT_DAMAGED);
  }
  return new File([bytes as BlobPart], record.name, { type: record.type, lastModified: record.lastModified });
}

/** The ids of the stored attachments a stored value refers to, added to `into`. */
export function fileRefsOf(value: unknown, into = new Set<string>()): Set<string> {
  if (Array.isArray(value)) for (const item of value) fileRefsOf(item, into);
  else if (isObject(value) && !isFile(value)) {
    if (typeof value.__yorlFileRef === "string") into.add(value.__yorlFileRef);
    else for (const item of Object.values(value)) fileRefsOf(item, into);
  }
  return into;
}

export function decodeFiles(
  value: unknown,
  records: Map<string, unknown>,
  workspaceId: string,
  loader?: AttachmentLoader,
): unknown {
  if (Array.isArray(value)) return value.map((item) => decodeFiles(item, records, workspaceId, loader));
  if (!isObject(value) || isFile(value)) return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === "__yorlFileRef" && typeof value.__yorlFileRef === "string") {
    return decodeAttachment(records.get(value.__yorlFileRef), value.__yorlFileRef, workspaceId, loader);
  }
  if (keys.length === 1 && keys[0] === "__yorlFile")
    return decodeAttachment(value.__yorlFile, undefined, workspaceId, loader);
  const result: Plain = {};
  for (const [key, item] of Object.entries(value)) result[key] = decodeFiles(item, records, workspaceId, loader);
  return result;
}
