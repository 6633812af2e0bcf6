// The query bar of the large response viewer: a jq or JSONPath expression run natively over the
// whole body, and for GraphQL answers one-click filters of its members.
import { useState } from "react";
import { Button, Input, Select } from "@/ui";
import { QUERY_LANGUAGES, type QueryLanguage } from "@/engine";

const QUERY_PLACEHOLDERS: Record<QueryLanguage, string> = { jq: ".users[0].name", jsonpath: "$.users[0].name" };

export interface LargeQueryBarProps {
  graphql: boolean;
  onRun(expression: string, language: QueryLanguage, label?: string): void;
  /** The expression was cleared: the body shows again. */
  onClear(): void;
}

// A query may be run while another operation runs: the new one replaces it.
export function LargeQueryBar({ graphql, onRun, onClear }: LargeQueryBarProps) {
  const [language, setLanguage] = useState<QueryLanguage>("jq");
  const [expression, setExpression] = useState("");
  return (
    <div className="flex min-w-0 flex-1 items-center gap-ui-1">
      <Select
        label="Large response query language"
        value={language}
        options={QUERY_LANGUAGES}
        onValueChange={(value) => setLanguage(value as QueryLanguage)}
      />
      <Input
        aria-label={`${language} large response query`}
        placeholder={QUERY_PLACEHOLDERS[language]}
        value={expression}
        spellCheck={false}
        onChange={(event) => {
          setExpression(event.target.value);
          // Clearing the filter shows the body again.
          if (event.target.value.trim() === "") onClear();
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter") onRun(expression, language);
        }}
        className="h-control-sm min-w-0 flex-1 font-code text-ui-sm"
      />
      <Button
        type="button"
        variant="secondary"
        size="xs"
        aria-label="Run query"
        disabled={expression.trim() === ""}
        onClick={() => onRun(expression, language)}
      >
        Run
      </Button>
      {graphql &&
        (
          [
            ["Data", ".data"],
            ["Errors", ".errors"],
            ["Extensions", ".extensions"],
          ] as const
        ).map(([text, path]) => (
          <Button
            key={text}
            type="button"
            variant="ghost"
            size="xs"
            onClick={() => {
              setLanguage("jq");
              setExpression(path);
              onRun(path, "jq", text);
            }}
          >
            {text}
          </Button>
        ))}
    </div>
  );
}
