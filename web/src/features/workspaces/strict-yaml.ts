// The strict read of one project file, given the YAML library: the page and the workers that
// read a large project's files read them with this one function, so both read a file alike.
import type * as YamlLibrary from "yaml";
import { isObject } from "@/lib/guards";

export const PROJECT_FORMAT_VERSION = 1;
export const INVALID_YAML = "Invalid or unsupported Yorl YAML. The original resource has not been changed.";

type Plain = Record<string, unknown>;

const JSON_TAGS = new Set(
  ["str", "int", "float", "bool", "null", "map", "seq"].map((name) => `tag:yaml.org,2002:${name}`),
);

/** One mapping, unique text keys, no aliases, only the JSON types, and `yorl: 1`; else INVALID_YAML. */
export function readStrictYaml(library: typeof YamlLibrary, text: string): Plain {
  const { parseAllDocuments, visit } = library;
  let value: unknown;
  try {
    const documents = parseAllDocuments(text, {
      strict: true,
      uniqueKeys: true,
      stringKeys: true,
      logLevel: "silent",
      prettyErrors: false,
    });
    if (!Array.isArray(documents) || documents.length !== 1) throw new Error(INVALID_YAML);
    const document = documents[0]!;
    if (document.errors.length > 0 || document.warnings.length > 0) throw new Error(INVALID_YAML);
    // Tags such as !!set, !!binary or !!timestamp read as values no JSON type holds (a set reads
    // as an empty map): a project file may only name the JSON types.
    visit(document, {
      Node(_key, node) {
        if (node.tag !== undefined && !JSON_TAGS.has(node.tag)) throw new Error(INVALID_YAML);
      },
    });
    value = document.toJS({ maxAliasCount: 0 });
  } catch {
    throw new Error(INVALID_YAML);
  }
  if (!isObject(value) || value.yorl !== PROJECT_FORMAT_VERSION) throw new Error(INVALID_YAML);
  return value;
}

/** What a worker is sent: the texts of files to read. */
export interface ReadRequest {
  requestId: number;
  texts: string[];
}

/** For each text, its value, or null where the strict read refused it. */
export interface ReadReply {
  requestId: number;
  values: Array<Plain | null>;
}

/** A worker's answer to one request. */
export function answerReadRequest(library: typeof YamlLibrary, request: ReadRequest): ReadReply {
  const values = request.texts.map((text) => {
    try {
      return readStrictYaml(library, text);
    } catch {
      return null;
    }
  });
  return { requestId: request.requestId, values };
}
