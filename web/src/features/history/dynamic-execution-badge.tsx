// Marks a response that was sent to resolve a dynamic variable, and tells how its extraction went.
import { TriangleAlert, Zap } from "lucide-react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Popover, PopoverContent, PopoverTrigger } from "@/ui";
import { dynamicExecutionTitle, extractionFailed } from "./format";
import type { DynamicExecution } from "@/model/history";

export function DynamicExecutionBadge({ dynamicExecution }: { dynamicExecution: DynamicExecution }) {
  const failed = extractionFailed(dynamicExecution);
  const extraction = dynamicExecution.extraction;
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button
          type="button"
          variant="ghost"
          size="xs"
          aria-label="Dynamic vars execution details"
          title={dynamicExecutionTitle(dynamicExecution)}
          className={mergeClassNames(failed && "text-accent-orange hover:text-accent-orange")}
        >
          <Zap aria-hidden="true" className="size-ui-3" />
          Dynamic vars execution
          {failed && (
            <span role="img" aria-label="Extraction failed" title="Extraction failed">
              <TriangleAlert aria-hidden="true" className="size-ui-3" />
            </span>
          )}
        </Button>
      </PopoverTrigger>
      <PopoverContent
        align="start"
        sideOffset={4}
        className="flex w-ui-history-popover flex-col gap-ui-2 rounded-ui-lg border border-border-default bg-yorl-overlay p-ui-3 font-ui text-ui-sm text-content-primary shadow-popover"
      >
        <h3 className="font-medium">Dynamic vars execution</h3>
        <p className="text-content-secondary">
          Executed to resolve <code className="font-code">{`{{${dynamicExecution.variableName}}}`}</code>.
        </p>
        {extraction && (
          <div className="flex flex-col gap-ui-1">
            <span className="text-ui-xs text-content-tertiary">
              {extraction.language === "jq" ? "jq" : "JSONPath"} extraction
            </span>
            <code className="break-all rounded-ui-md bg-yorl-codefield px-ui-2 py-ui-1 font-code text-ui-code">
              {extraction.expression}
            </code>
            {failed ? (
              <p className="text-accent-orange">
                {extraction.error
                  ? `Extraction failed. ${extraction.error}`
                  : "The query did not match any response value."}
              </p>
            ) : (
              <p className="text-status-success">Value extracted successfully.</p>
            )}
          </div>
        )}
        {failed && (
          <p className="text-ui-xs text-content-tertiary">
            The HTTP response is preserved below. An extraction failure is separate from the HTTP status.
          </p>
        )}
      </PopoverContent>
    </Popover>
  );
}
