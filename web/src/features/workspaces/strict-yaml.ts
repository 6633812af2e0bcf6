// The strict read of one project file, given the YAML library: the page and the workers that
// read a large project's files read them with this one function, so both read a file alike.
import type * as YamlLibrary from "yaml";
import { isObject } from "@/lib/guards";

export const PROJECT_FORMAT_VERSION = 1;
/** How every sentence of a file the strict read refuses begins. */
export const INVALID_YAML = "Invalid or unsupported Yorl YAML";
const KEPT = "The original resource has not been changed.";
const STEP = "Fix the file, or move it out of the project folder, then Reload.";

type Plain = Record<string, unknown>;

const JSON_TAGS = new Set(
  ["str", "int", "float", "bool", "null", "map", "seq"].map((name) => `tag:yaml.org,2002:${name}`),
);

/** The sentence of a refused file: what is wrong in it, where the parser says, and what to do. */
function refused(reason: string): Error {
  return new Error(`${INVALID_YAML}: ${reason}. ${KEPT} ${STEP}`);
}

/** Where in the text a node starts, as the editor counts lines and columns. */
function at(text: string, offset: number | undefined): string {
  if (offset === undefined) return "";
  let line = 1;
  let start = 0;
  for (let i = 0; i < offset && i < text.length; i += 1)
    if (text.charCodeAt(i) === 10) {
      line += 1;
      start = i + 1;
    }
  return ` at line ${line}, column ${offset - start + 1}`;
}

/** Where the tag of a node that starts at `offset` begins: the parser counts the node from its value. */
function tagStart(text: string, offset: number | undefined): number | undefined {
  if (offset === undefined) return undefined;
  let start = text.lastIndexOf("!", offset);
  if (start < 0 || text.slice(start, offset).includes("\n")) return offset;
  while (start > 0 && text[start - 1] === "!") start -= 1;
  return start;
}

/** A parser's own words, on one line and short. */
function parserWords(message: string): string {
  const first = (message.split("\n")[0] ?? "").replace(/ at line \d+, column \d+:?$/, "").trim();
  return first.length > 120 ? `${first.slice(0, 119)}…` : first;
}

/**
 * One mapping, unique text keys, no aliases, only the JSON types, and `yorl: 1`; else a sentence
 * that begins with INVALID_YAML and says what is wrong, where, and what to do.
 */
export function readStrictYaml(library: typeof YamlLibrary, text: string): Plain {
  const { parseAllDocuments, visit, isAlias } = library;
  let documents: ReturnType<typeof parseAllDocuments>;
  try {
    documents = parseAllDocuments(text, {
      strict: true,
      uniqueKeys: true,
      stringKeys: true,
      logLevel: "silent",
      prettyErrors: true,
    });
  } catch (error) {
    throw refused(`the file cannot be read as YAML (${parserWords(error instanceof Error ? error.message : "")})`);
  }
  if (!Array.isArray(documents) || documents.length === 0) throw refused("the file is empty");
  if (documents.length !== 1)
    throw refused(
      `the file holds ${documents.length} YAML documents${at(text, documents[1]!.range?.[0])}, where a project file holds one (a line “---” starts another)`,
    );
  const document = documents[0]!;
  const problem = document.errors[0] ?? document.warnings[0];
  if (problem) {
    const position = problem.linePos?.[0];
    const where = position ? ` at line ${position.line}, column ${position.col}` : "";
    throw refused(`the YAML is not valid${where}: ${parserWords(problem.message)}`);
  }
  let value: unknown;
  try {
    // Tags such as !!set, !!binary or !!timestamp read as values no JSON type holds (a set reads
    // as an empty map): a project file may only name the JSON types.
    visit(document, {
      Alias(_key, node) {
        throw refused(
          `the file uses the YAML alias “*${String(node.source).slice(0, 64)}”${at(text, node.range?.[0])}; write the value out in full instead`,
        );
      },
      Node(_key, node) {
        if (isAlias(node)) return;
        if (node.tag !== undefined && !JSON_TAGS.has(node.tag))
          throw refused(
            `the file uses the YAML tag “${node.tag.replace("tag:yaml.org,2002:", "!!").slice(0, 64)}”${at(text, tagStart(text, node.range?.[0]))}; a project file holds only text, numbers, true/false, null, lists and mappings`,
          );
      },
    });
    value = document.toJS({ maxAliasCount: 0 });
  } catch (error) {
    if (error instanceof Error && error.message.startsWith(INVALID_YAML)) throw error;
    throw refused(`the file cannot be read as YAML (${parserWords(error instanceof Error ? error.message : "")})`);
  }
  if (!isObject(value)) throw refused("the file is not a mapping of keys to values");
  if (value.yorl !== PROJECT_FORMAT_VERSION)
    throw refused(
      value.yorl === undefined
        ? `the key “yorl” is missing; its first line should be “yorl: ${PROJECT_FORMAT_VERSION}”`
        : `the key “yorl” should be ${PROJECT_FORMAT_VERSION}, the format this version of Yorl reads`,
    );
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
