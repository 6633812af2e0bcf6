// JSON ↔ XML conversion of request bodies. JSON becomes typed XML (xsi:type, xsi:nil) and the
// conversion remembers the JSON's shape, so converting back restores lists, numbers, booleans
// and nulls that XML alone cannot tell apart from text.
import { XMLBuilder, XMLParser, XMLValidator } from "fast-xml-parser";
import { isObject } from "@/lib/guards";
import type { XmlConversion, XmlShape } from "@/model/request-defaults";

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type { XmlConversion, XmlShape };

const XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";
const XS_NAMESPACE = "http://www.w3.org/2001/XMLSchema";
const ATTRIBUTE = "@_";
const TEXT = "#text";
/** The XML reader refuses deeper documents; JSON is held to the same depth. */
export const XML_NESTING_LIMIT = 100;

const XML_NAME = /^[A-Za-z_][A-Za-z0-9_.:-]*$/;
const NESTED_TOO_DEEP = `Data nested deeper than ${XML_NESTING_LIMIT} levels cannot be converted.`;

type XmlObject = Record<string, unknown>;

const PREDEFINED_ENTITIES: Readonly<Record<string, string>> = { lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" };

/**
 * The reader runs with entity processing off, so that no document can define or expand its
 * own entities; the five predefined entities and character references are decoded here.
 */
export function decodeXmlReferences(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|amp|quot|apos);/g, (whole, reference: string) => {
    if (!reference.startsWith("#")) return PREDEFINED_ENTITIES[reference] ?? whole;
    const code =
      reference[1] === "x" ? Number.parseInt(reference.slice(2), 16) : Number.parseInt(reference.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

export interface XmlSyntaxError {
  line: number;
  column: number;
  message: string;
}

/** Where the text first breaks the XML syntax and why; null when it is well-formed. */
export function xmlSyntaxError(text: string): XmlSyntaxError | null {
  const result = XMLValidator.validate(text);
  return result === true ? null : { line: result.err.line, column: result.err.col, message: result.err.msg };
}

const BASE_READER = {
  ignoreAttributes: false,
  attributeNamePrefix: ATTRIBUTE,
  textNodeName: TEXT,
  trimValues: false,
  parseTagValue: false,
  parseAttributeValue: false,
  processEntities: false,
  maxNestedTags: XML_NESTING_LIMIT,
} as const;

const READER_OPTIONS = {
  ...BASE_READER,
  ignoreDeclaration: true,
  tagValueProcessor: (_name: string, value: unknown) =>
    typeof value === "string" ? decodeXmlReferences(value) : value,
  attributeValueProcessor: (_name: string, value: unknown) =>
    typeof value === "string" ? decodeXmlReferences(value) : value,
} as const;

const WRITER_OPTIONS = {
  ignoreAttributes: false,
  attributeNamePrefix: ATTRIBUTE,
  textNodeName: TEXT,
  format: true,
  indentBy: "  ",
  suppressEmptyNode: true,
  suppressBooleanAttributes: false,
} as const;

// JSON → XML

function pathStep(path: string, key: string | number): string {
  return typeof key === "number" ? `${path}[${key}]` : `${path}.${key}`;
}

function checkKeys(value: unknown, path: string, depth: number): void {
  if (depth > XML_NESTING_LIMIT) throw new Error(NESTED_TOO_DEEP);
  if (Array.isArray(value)) {
    value.forEach((item, index) => checkKeys(item, pathStep(path, index), depth + 1));
    return;
  }
  if (!isObject(value)) return;
  for (const [key, member] of Object.entries(value)) {
    const valid = key === TEXT || XML_NAME.test(key.startsWith(ATTRIBUTE) ? key.slice(ATTRIBUTE.length) : key);
    if (!valid) throw new Error(`JSON key ${JSON.stringify(key)} at ${path} is not a valid XML name.`);
    checkKeys(member, pathStep(path, key), depth + 1);
  }
}

function scalarText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

/** The content of one element holding the value. */
function encodeElement(value: unknown): unknown {
  if (value === null || value === undefined) return { [`${ATTRIBUTE}xsi:nil`]: "true" };
  if (Array.isArray(value)) return value.length === 0 ? "" : { item: value.map(encodeElement) };
  if (typeof value === "boolean") return { [`${ATTRIBUTE}xsi:type`]: "xs:boolean", [TEXT]: String(value) };
  if (typeof value === "number") {
    if (!Number.isInteger(value)) return { [`${ATTRIBUTE}xsi:type`]: "xs:double", [TEXT]: String(value) };
    // Whole numbers are written out in full: 1e21 read back as an integer would become 1.
    return { [`${ATTRIBUTE}xsi:type`]: "xs:integer", [TEXT]: BigInt(value).toString() };
  }
  if (!isObject(value)) return { [`${ATTRIBUTE}xsi:type`]: "xs:string", [TEXT]: scalarText(value) };
  const content: XmlObject = {};
  for (const [key, member] of Object.entries(value)) {
    if (key === TEXT || key.startsWith(ATTRIBUTE)) content[key] = scalarText(member);
    // A list held by a member repeats the member, once per element.
    else if (Array.isArray(member)) content[key] = member.length === 0 ? "" : member.map(encodeElement);
    else content[key] = encodeElement(member);
  }
  return content;
}

function shapeOf(value: unknown): XmlShape {
  if (Array.isArray(value)) return { kind: "array", items: value.map(shapeOf) };
  if (isObject(value)) {
    const properties: Record<string, XmlShape> = {};
    for (const [key, member] of Object.entries(value)) properties[key] = shapeOf(member);
    return { kind: "object", properties };
  }
  return { kind: "scalar" };
}

function singleRootMember(value: unknown): [string, XmlObject] | null {
  if (!isObject(value)) return null;
  const entries = Object.entries(value);
  if (entries.length !== 1) return null;
  const [key, member] = entries[0]!;
  if (key === TEXT || key.startsWith(ATTRIBUTE) || !XML_NAME.test(key) || !isObject(member)) return null;
  return [key, member];
}

export function jsonToXml(value: unknown): { xml: string; conversion: XmlConversion } {
  checkKeys(value, "$", 0);
  const single = singleRootMember(value);
  const rootName = single ? single[0] : "root";
  const encoded = encodeElement(single ? single[1] : value);
  const namespaces = { [`${ATTRIBUTE}xmlns:xsi`]: XSI_NAMESPACE, [`${ATTRIBUTE}xmlns:xs`]: XS_NAMESPACE };
  const root = isObject(encoded) ? { ...namespaces, ...encoded } : namespaces;
  const xml = String(new XMLBuilder(WRITER_OPTIONS).build({ [rootName]: root })).trim();
  if (XMLValidator.validate(xml) !== true) throw new Error("This data cannot be represented as valid XML.");
  return { xml, conversion: { wrappedRoot: single === null, shape: shapeOf(value) } };
}

// XML → JSON

const CONVERSION_REFUSED = /<!DOCTYPE|<!\[CDATA\[|<!--/i;
const INTEGER_TYPES = new Set([
  "byte",
  "short",
  "int",
  "integer",
  "long",
  "nonNegativeInteger",
  "positiveInteger",
  "unsignedByte",
  "unsignedShort",
  "unsignedInt",
  "unsignedLong",
]);
const NUMBER_TYPES = new Set(["decimal", "double", "float"]);

function hasChildElements(element: XmlObject): boolean {
  return Object.keys(element).some((key) => key !== TEXT && !key.startsWith(ATTRIBUTE));
}

function typedScalar(type: string, text: string): JsonValue {
  const local = type.slice(type.lastIndexOf(":") + 1);
  if (local === "boolean") return text === "true" || text === "1";
  if (INTEGER_TYPES.has(local)) {
    const parsed = Number.parseInt(text, 10);
    return Number.isNaN(parsed) ? text : parsed;
  }
  if (NUMBER_TYPES.has(local)) {
    const parsed = Number(text);
    return text.trim() === "" || !Number.isFinite(parsed) ? text : parsed;
  }
  return text;
}

function decodeElement(element: unknown): unknown {
  if (Array.isArray(element)) return element.map(decodeElement);
  if (!isObject(element)) return element;
  const own = { ...element };
  if (hasChildElements(own) && typeof own[TEXT] === "string") {
    if (own[TEXT].trim() !== "") throw new Error("Mixed XML text cannot be converted without losing its order.");
    delete own[TEXT];
  }
  const nil = own[`${ATTRIBUTE}xsi:nil`];
  if (nil === "true" || nil === "1") return null;
  const type = own[`${ATTRIBUTE}xsi:type`];
  delete own[`${ATTRIBUTE}xsi:type`];
  delete own[`${ATTRIBUTE}xsi:nil`];
  if (own[`${ATTRIBUTE}xmlns:xsi`] === XSI_NAMESPACE) delete own[`${ATTRIBUTE}xmlns:xsi`];
  if (own[`${ATTRIBUTE}xmlns:xs`] === XS_NAMESPACE) delete own[`${ATTRIBUTE}xmlns:xs`];
  const keys = Object.keys(own);
  if (typeof type === "string" && keys.every((key) => key === TEXT)) {
    const text = own[TEXT];
    return typedScalar(type, typeof text === "string" ? text : "");
  }
  const decoded: XmlObject = {};
  for (const key of keys) decoded[key] = key.startsWith(ATTRIBUTE) || key === TEXT ? own[key] : decodeElement(own[key]);
  return decoded;
}

/** Parses typed XML into JSON. */
export function xmlToJson(xml: string): unknown {
  if (XMLValidator.validate(xml) !== true) throw new Error("Fix the XML errors before converting.");
  if (CONVERSION_REFUSED.test(xml))
    throw new Error("XML with comments, CDATA or a doctype is kept in its original draft.");
  return decodeElement(new XMLParser(READER_OPTIONS).parse(xml));
}

/** Brings back what XML loses: lists of one or none, empty objects. */
export function reshape(value: unknown, shape: XmlShape): unknown {
  if (shape.kind === "scalar") return value;
  if (shape.kind === "array") {
    if (shape.items.length === 0) return [];
    const list: unknown[] = Array.isArray(value) ? value : [value];
    return list.map((element, index) => {
      const itemShape = shape.items[Math.min(index, shape.items.length - 1)]!;
      // A list inside a list is written as an element of "item" children.
      const inner = itemShape.kind === "array" && isObject(element) && "item" in element ? element.item : element;
      return reshape(inner, itemShape);
    });
  }
  const names = Object.keys(shape.properties);
  if (!isObject(value)) return names.length === 0 ? {} : value;
  const result: XmlObject = { ...value };
  for (const name of names) {
    if (name in value) result[name] = reshape(value[name], shape.properties[name]!);
  }
  return result;
}

/** XML → JSON with what a previous JSON → XML conversion remembered. */
export function xmlToJsonWithConversion(xml: string, conversion?: XmlConversion): unknown {
  let value = xmlToJson(xml);
  if (!conversion) return value;
  if (conversion.wrappedRoot && isObject(value) && Object.keys(value).length === 1 && "root" in value) {
    value = value.root;
  }
  if (conversion.wrappedRoot && conversion.shape.kind === "array" && isObject(value) && "item" in value) {
    value = value.item;
  }
  return reshape(value, conversion.shape);
}

// Pretty-printing

// Entities stay as written: the text is re-indented, never decoded and encoded again.
const ORDERED_READER = {
  ...BASE_READER,
  preserveOrder: true,
  commentPropName: "#comment",
  cdataPropName: "#cdata",
} as const;

const ORDERED_WRITER = {
  ...WRITER_OPTIONS,
  preserveOrder: true,
  commentPropName: "#comment",
  cdataPropName: "#cdata",
  processEntities: false,
} as const;

type OrderedNode = Record<string, unknown>;

function isTextNode(node: OrderedNode): boolean {
  return TEXT in node;
}

/** Drops whitespace between elements; false when an element mixes text with child elements. */
function tidyOrdered(nodes: OrderedNode[]): boolean {
  const hasElements = nodes.some((node) => !isTextNode(node));
  for (let index = nodes.length - 1; index >= 0; index -= 1) {
    const node = nodes[index]!;
    if (isTextNode(node)) {
      const text = String(node[TEXT]);
      if (hasElements && text.trim() !== "") return false;
      if (hasElements) nodes.splice(index, 1);
      continue;
    }
    for (const [key, children] of Object.entries(node)) {
      if (key === ":@" || !Array.isArray(children)) continue;
      if (!tidyOrdered(children as OrderedNode[])) return false;
    }
  }
  return true;
}

/** Two-space indentation, or the text unchanged when re-indenting could change its meaning. */
export function prettifyXml(xml: string): string {
  if (/xml:space\s*=\s*(["'])preserve\1/.test(xml)) return xml;
  // The writer cannot reproduce a document type declaration; dropping it would lose the user's text.
  if (/<!DOCTYPE/i.test(xml)) return xml;
  const nodes = new XMLParser(ORDERED_READER).parse(xml) as OrderedNode[];
  if (!tidyOrdered(nodes)) return xml;
  return String(new XMLBuilder(ORDERED_WRITER).build(nodes)).trim();
}
