// The jq program that pulls a dynamic variable's value out of its source response inside the
// exported Bash script; it selects what the page's own query evaluator selects.
import { parseQuerySteps, type QueryLanguage, type QueryStep } from "@/engine";

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

const LENGTH_PROGRAM =
  'if type == "string" then (explode | map(if . > 65535 then 2 else 1 end) | add // 0) ' +
  'elif type == "array" or type == "object" then length ' +
  'else error("length requires a string, array, or object.") end';

const KEYS_PROGRAM =
  'if type == "array" or type == "object" then keys else error("keys requires an array or object.") end';

function plainPath(steps: readonly QueryStep[]): string {
  let path = "";
  for (const step of steps) {
    if (step.type === "property") path += IDENTIFIER.test(step.key) ? `.${step.key}` : `[${JSON.stringify(step.key)}]`;
    else if (step.type === "index") path += `[${step.index}]`;
  }
  if (path === "") return ".";
  return path.startsWith("[") ? `.${path}` : path;
}

function guardedStep(step: QueryStep): string {
  switch (step.type) {
    case "property":
      return `select(type == "object" and has(${JSON.stringify(step.key)})) | .[${JSON.stringify(step.key)}]`;
    case "index":
      return `select(type == "array" and length > ${step.index}) | .[${step.index}]`;
    case "wildcard":
      return 'select(type == "array" or type == "object") | .[]';
    case "recursive":
      return `.. | select(type == "object" and has(${JSON.stringify(step.key)})) | .[${JSON.stringify(step.key)}]`;
  }
}

function partFilter(part: string, language: QueryLanguage, first: boolean): string {
  if (!first && part === "length") return LENGTH_PROGRAM;
  if (!first && part === "keys") return KEYS_PROGRAM;
  const steps = parseQuerySteps(part, first ? language : "jq");
  if (steps.every((step) => step.type === "property" || step.type === "index")) return plainPath(steps);
  const chain = steps.map(guardedStep).join(" | ");
  return (
    `[${chain}] | if length == 0 then error("The query did not match any response value.") ` +
    "elif length == 1 then .[0] else . end"
  );
}

export function jqFilterFor(expression: string, language: QueryLanguage): string {
  const text = expression.trim();
  if (text === "" || text === "." || text === "$") return ".";
  const parts =
    language === "jq"
      ? text
          .split("|")
          .map((part) => part.trim())
          .filter((part) => part !== "")
      : [text];
  return parts.map((part, index) => partFilter(part, language, index === 0)).join(" | ");
}
