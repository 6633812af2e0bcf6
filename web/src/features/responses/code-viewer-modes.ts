// Line-based syntax modes of the code viewer for YAML, CSV and NDJSON bodies. They colour
// tokens only; nothing here parses a document, so a body of any shape shows.
import { StreamLanguage, type StreamParser } from "@codemirror/language";

const NUMBER = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/;
const JSON_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?/;

const yamlParser: StreamParser<null> = {
  name: "yaml",
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match("#")) {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.sol() && stream.match(/^(?:---|\.\.\.)(?=\s|$)/)) return "meta";
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/) || stream.match(/^'(?:[^']|'')*'?/)) return "string";
    if (stream.match(NUMBER)) return "number";
    if (stream.match(/^(?:true|false|null|~)(?![\w.-])/i)) return "bool";
    if (stream.match(/^[A-Za-z_][\w.-]*(?=\s*:)/)) return "propertyName";
    if (stream.match(/^[:[\]{},-]/)) return "punctuation";
    stream.next();
    return null;
  },
};

const csvParser: StreamParser<null> = {
  name: "csv",
  token(stream) {
    if (stream.match(/^"(?:[^"]|"")*"?/)) return "string";
    if (stream.match(/^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?=,|$)/)) return "number";
    if (stream.eat(",")) return "punctuation";
    stream.match(/^[^,]+/);
    return "string";
  },
};

const ndjsonParser: StreamParser<null> = {
  name: "ndjson",
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match(/^"(?:[^"\\]|\\.)*"(?=\s*:)/)) return "propertyName";
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/)) return "string";
    if (stream.match(JSON_NUMBER)) return "number";
    if (stream.match(/^(?:true|false|null)\b/)) return "bool";
    if (stream.match(/^[{}[\],:]/)) return "punctuation";
    stream.next();
    return null;
  },
};

export const YAML_LANGUAGE = StreamLanguage.define(yamlParser);
export const CSV_LANGUAGE = StreamLanguage.define(csvParser);
export const NDJSON_LANGUAGE = StreamLanguage.define(ndjsonParser);
