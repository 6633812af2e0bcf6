// Double-brace templates ({{name}}) and the one substitution routine every feature uses.

export interface TemplateMatch {
  from: number;
  to: number;
  /** The whole template, braces included. */
  text: string;
  /** The variable name, trimmed. */
  name: string;
}

export interface TemplateSegment {
  text: string;
  variable: boolean;
}

export type VariableValues = Readonly<Record<string, string>>;

/** Deepest chain of variables that refer to one another before substitution gives up. */
export const TEMPLATE_NESTING_LIMIT = 32;
/**
 * Most characters substitution may produce from variable values. Values that reference
 * another value twice double at every level, so a short chain can otherwise grow to
 * billions of characters and freeze the window.
 */
export const TEMPLATE_EXPANSION_LIMIT = 16 * 1024 * 1024;

const TEMPLATE = /\{\{([^{}]+)\}\}/g;

function templateName(inner: string): string {
  const trimmed = inner.trim();
  // A name made only of spaces is still a name ({{ }} names " "), so it fails as undefined.
  return trimmed === "" ? inner : trimmed;
}

export function scanTemplateVariables(text: string): TemplateMatch[] {
  const matches: TemplateMatch[] = [];
  for (const match of text.matchAll(TEMPLATE)) {
    const from = match.index;
    matches.push({ from, to: from + match[0].length, text: match[0], name: templateName(match[1]!) });
  }
  return matches;
}

const MASKED = /\S/g;

/** The text as plain runs and templates; with `mask`, plain runs show "•" for every non-space. */
export function templateSegments(text: string, mask = false): TemplateSegment[] {
  const segments: TemplateSegment[] = [];
  const plain = (run: string) => {
    if (run !== "") segments.push({ text: mask ? run.replace(MASKED, "•") : run, variable: false });
  };
  let last = 0;
  for (const match of scanTemplateVariables(text)) {
    plain(text.slice(last, match.from));
    segments.push({ text: match.text, variable: true });
    last = match.to;
  }
  plain(text.slice(last));
  return segments;
}

export const undefinedVariableMessage = (name: string) => `Variable “${name}” is not defined.`;
export const circularVariableMessage = (name: string) => `Variable “${name}” contains a circular reference.`;
export const oversizedVariableMessage = (name: string) =>
  `Variable “${name}” expands to more than 16 MiB of text. Check variables that repeat other variables.`;

/** A finished expansion of one variable, reusable wherever it cannot fail differently. */
interface Expansion {
  text: string;
  /** Levels of variables under and including this one. */
  height: number;
  /** Every variable name the expansion went through, this one included. */
  names: ReadonlySet<string>;
}

/**
 * Replaces every template with its variable's value, expanded recursively. Throws with the
 * undefined, circular-reference or size message; never leaves a template in place.
 */
export function substituteVariables(text: string, values: VariableValues, chain: readonly string[] = []): string {
  const expansions = new Map<string, Expansion>();

  // Expanding a variable depends on the chain only through its two failure checks, so a
  // finished expansion is reused when the current chain cannot make either check fire:
  // this keeps values that name another value twice linear instead of exponential.
  const reusable = (found: Expansion, path: readonly string[]) =>
    path.length + found.height <= TEMPLATE_NESTING_LIMIT && !path.some((name) => found.names.has(name));

  const expandVariable = (name: string, path: readonly string[]): Expansion => {
    const found = expansions.get(name);
    if (found && reusable(found, path)) return found;
    const inner = [...path, name];
    const names = new Set<string>([name]);
    let height = 0;
    let out = "";
    let last = 0;
    const valueText = values[name]!;
    for (const match of valueText.matchAll(TEMPLATE)) {
      const child = lookup(templateName(match[1]!), inner);
      out += valueText.slice(last, match.index);
      if (out.length + child.text.length > TEMPLATE_EXPANSION_LIMIT) throw new Error(oversizedVariableMessage(name));
      out += child.text;
      height = Math.max(height, child.height);
      for (const each of child.names) names.add(each);
      last = match.index + match[0].length;
    }
    out += valueText.slice(last);
    if (out.length > TEMPLATE_EXPANSION_LIMIT) throw new Error(oversizedVariableMessage(name));
    const expansion = { text: out, height: height + 1, names };
    expansions.set(name, expansion);
    return expansion;
  };

  const lookup = (name: string, path: readonly string[]): Expansion => {
    if (!Object.hasOwn(values, name) || typeof values[name] !== "string") {
      throw new Error(undefinedVariableMessage(name));
    }
    if (path.includes(name) || path.length >= TEMPLATE_NESTING_LIMIT) throw new Error(circularVariableMessage(name));
    return expandVariable(name, path);
  };

  let out = "";
  let inserted = 0;
  let last = 0;
  for (const match of text.matchAll(TEMPLATE)) {
    const name = templateName(match[1]!);
    const value = lookup(name, chain).text;
    // The text's own characters pass as they are; what the variables add is bounded.
    inserted += value.length;
    if (inserted > TEMPLATE_EXPANSION_LIMIT) throw new Error(oversizedVariableMessage(name));
    out += text.slice(last, match.index) + value;
    last = match.index + match[0].length;
  }
  return last === 0 ? text : out + text.slice(last);
}
