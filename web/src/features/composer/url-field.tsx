// The request URL field: coloured by part, {{variables}} and :path parameters marked, and a pasted
// cURL command taken over as an import instead of being inserted.
import { forwardRef, type ReactNode } from "react";
import { scanTemplateVariables } from "@/model/templates";
import { TemplateInput, usePendingText } from "@/fields";
import { Button } from "@/ui";

export interface UrlPart {
  kind: "protocol" | "base" | "path" | "query";
  text: string;
}

const PART_CLASS: Record<UrlPart["kind"], string> = {
  protocol: "text-action-emerald",
  base: "text-syntax-property",
  path: "text-syntax-attribute",
  query: "text-accent-orange",
};

/** Protocol (http:// or https://), base up to the first "/", path, and query from the first "?". */
export function splitUrlParts(url: string): UrlPart[] {
  const parts: UrlPart[] = [];
  let rest = url;
  const protocol = /^https?:\/\//i.exec(rest);
  if (protocol) {
    parts.push({ kind: "protocol", text: protocol[0] });
    rest = rest.slice(protocol[0].length);
  }
  const question = rest.indexOf("?");
  const beforeQuery = question < 0 ? rest : rest.slice(0, question);
  const slash = beforeQuery.indexOf("/");
  const base = slash < 0 ? beforeQuery : beforeQuery.slice(0, slash);
  const path = slash < 0 ? "" : beforeQuery.slice(slash);
  if (base !== "") parts.push({ kind: "base", text: base });
  if (path !== "") parts.push({ kind: "path", text: path });
  if (question >= 0) parts.push({ kind: "query", text: rest.slice(question) });
  return parts;
}

const GRAPHQL_WORD = /graphql/gi;
const PATH_PARAMETER = /(?<=\/):[A-Za-z_][A-Za-z0-9_-]*/g;

function markWords(text: string, kind: UrlPart["kind"], key: string): ReactNode[] {
  const pattern = kind === "path" ? new RegExp(`${PATH_PARAMETER.source}|${GRAPHQL_WORD.source}`, "gi") : GRAPHQL_WORD;
  const nodes: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(new RegExp(pattern.source, "gi"))) {
    if (match.index > last) nodes.push(text.slice(last, match.index));
    const isParameter = match[0].startsWith(":");
    nodes.push(
      <span key={`${key}-${match.index}`} className={isParameter ? "text-accent-orange" : "text-action-graphql"}>
        {match[0]}
      </span>,
    );
    last = match.index + match[0].length;
  }
  if (last < text.length) nodes.push(text.slice(last));
  return nodes;
}

export function highlightUrl(url: string): ReactNode {
  return splitUrlParts(url).map((part, index) => {
    const pieces: ReactNode[] = [];
    let last = 0;
    for (const template of scanTemplateVariables(part.text)) {
      pieces.push(...markWords(part.text.slice(last, template.from), part.kind, `${index}-${last}`));
      pieces.push(
        <span key={`${index}-t${template.from}`} className="text-accent-orange italic">
          {template.text}
        </span>,
      );
      last = template.to;
    }
    pieces.push(...markWords(part.text.slice(last), part.kind, `${index}-${last}`));
    return (
      <span key={index} className={PART_CLASS[part.kind]}>
        {pieces}
      </span>
    );
  });
}

export interface UrlFieldProps {
  url: string;
  onUrlChange: (url: string) => void;
  invalid?: boolean;
  onPasteCurl?: (text: string) => void;
  looksLikeCurl?: (text: string) => boolean;
}

export const UrlField = forwardRef<HTMLInputElement, UrlFieldProps>(function UrlField(
  { url, onUrlChange, invalid = false, onPasteCurl, looksLikeCurl },
  ref,
) {
  const typed = usePendingText(url, onUrlChange);
  return (
    <TemplateInput
      ref={ref}
      value={typed.text}
      onValueChange={typed.change}
      onBlur={typed.onBlur}
      onKeyDown={typed.onKeyDown}
      highlight={highlightUrl}
      invalid={invalid}
      code
      aria-label="Request URL"
      placeholder="Enter URL, paste cURL, or use {{variable}}"
      autoComplete="off"
      className="h-control-lg"
      onPaste={(event) => {
        const text = event.clipboardData.getData("text/plain");
        if (onPasteCurl && looksLikeCurl?.(text)) {
          event.preventDefault();
          // The import replaces the request, URL and all.
          typed.drop();
          onPasteCurl(text);
        }
      }}
    />
  );
});

/**
 * The endpoint of the schema connection a GraphQL request is bound to, which only the connection
 * changes: shown read-only, with the way to the connection.
 */
export const ManagedEndpointField = ({
  endpoint,
  onOpenConnection,
}: {
  endpoint: string;
  onOpenConnection?: () => void;
}) => (
  <>
    <TemplateInput
      value={endpoint}
      onValueChange={() => {}}
      highlight={highlightUrl}
      readOnly
      code
      aria-label="Request URL"
      title="Endpoint is managed by the Schema Connection"
      placeholder="Set an endpoint in Schema Connection settings"
      className="h-control-lg bg-yorl-surface"
    />
    {onOpenConnection && (
      <Button type="button" variant="ghost" size="sm" onClick={onOpenConnection}>
        Edit in Schema Connection
      </Button>
    )}
  </>
);
