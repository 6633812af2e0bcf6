// The composer's second line: a tab for each section with the badge that says what it holds, and
// the request's actions beside them (history, the historical mark, code, collapsing the details).
import { ChevronDown, ChevronUp, Code2, History } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { flushPendingEdits } from "@/lib/pending-edits";
import { historyDateTime } from "@/features/history";
import { AUTH_TYPE_OPTIONS, type AuthType } from "@/model/auth-defaults";
import { BODY_TYPE_OPTIONS } from "@/model/request-defaults";
import type { Request } from "@/model/workspace";
import { Button } from "@/ui";
import { SECTION_TEXT, type RequestSectionId } from "./sections";

/** What the tab badges report of the request. */
export interface SectionFacts {
  bodyType: Request["body"]["type"];
  authType: AuthType;
  /** Enabled, named query and path parameters. */
  paramCount: number;
  headerCount: number;
  headersInvalid: boolean;
}

export interface SectionTabsProps {
  sections: readonly RequestSectionId[];
  activeSection: RequestSectionId;
  detailsCollapsed: boolean;
  facts: SectionFacts;
  onSelect: (section: RequestSectionId) => void;
  onOpenCode: () => void;
  onToggleDetails?: () => void;
  historyAction?: ReactNode;
  historicalStartedAt?: number;
}

function Dot({ className, label, title }: { className?: string; label?: string; title?: string }) {
  return (
    <span
      role={label ? "img" : undefined}
      aria-label={label}
      title={title}
      className={mergeClassNames("inline-block size-ui-1-5 rounded-full bg-action-brand", className)}
    />
  );
}

const Count = ({ value }: { value: number }) => (
  <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs text-content-secondary">{value}</span>
);

function badge(section: RequestSectionId, facts: SectionFacts): ReactNode {
  switch (section) {
    case "body": {
      if (facts.bodyType === "none") return null;
      const bodyLabel = BODY_TYPE_OPTIONS.find((option) => option.value === facts.bodyType)?.label ?? facts.bodyType;
      return <Dot title={`Body format: ${bodyLabel}`} />;
    }
    case "query":
      return facts.paramCount > 0 ? <Count value={facts.paramCount} /> : null;
    case "auth":
      return facts.authType === "none" ? null : (
        <Dot
          label={`Auth: ${facts.authType}`}
          title={AUTH_TYPE_OPTIONS.find((option) => option.value === facts.authType)?.label}
        />
      );
    case "headers":
      return facts.headersInvalid ? (
        <Dot className="bg-accent-red" label="Headers contain validation errors" />
      ) : facts.headerCount > 0 ? (
        <Count value={facts.headerCount} />
      ) : null;
    default:
      return null;
  }
}

export function SectionTabs(props: SectionTabsProps) {
  const { activeSection, detailsCollapsed } = props;
  return (
    <div className="flex items-center gap-ui-2">
      <div role="tablist" aria-label="Request options" className="flex min-w-0 flex-1 gap-ui-1 overflow-x-auto">
        {props.sections.map((section) => {
          const selected = section === activeSection && !detailsCollapsed;
          return (
            <button
              key={section}
              type="button"
              role="tab"
              id={`request-tab-${section}`}
              aria-controls={`request-section-${section}`}
              aria-selected={selected}
              tabIndex={selected ? 0 : -1}
              onClick={() => props.onSelect(section)}
              // A press leaves the keyboard where it is: the web view delivers a pointer press
              // before keys still on their way to the page, and those keys then belong to the
              // field they were typed into, not to the tab.
              onMouseDown={(event) => event.preventDefault()}
              className={mergeClassNames(
                "ui-focus-ring flex items-center gap-ui-1 rounded-ui-sm px-ui-2 py-ui-1 text-ui-sm",
                selected ? "bg-yorl-highlight text-content-primary" : "text-content-tertiary",
              )}
            >
              {SECTION_TEXT[section].label}
              {badge(section, props.facts)}
            </button>
          );
        })}
      </div>
      {props.historyAction}
      {props.historicalStartedAt !== undefined && (
        <span
          title={`Historical request · ${historyDateTime(props.historicalStartedAt)}`}
          className="flex items-center gap-ui-1 text-ui-xs text-content-tertiary"
        >
          <History aria-hidden="true" className="size-ui-3" />
          Historical request
        </span>
      )}
      <Button
        type="button"
        variant="ghost"
        size="icon"
        aria-label="Open request code"
        title="Request code"
        onClick={() => {
          flushPendingEdits();
          props.onOpenCode();
        }}
      >
        <Code2 aria-hidden="true" className="size-ui-4" />
      </Button>
      {props.onToggleDetails && (
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label={detailsCollapsed ? "Expand request details" : "Collapse request details"}
          onClick={props.onToggleDetails}
        >
          {detailsCollapsed ? (
            <ChevronDown aria-hidden="true" className="size-ui-4" />
          ) : (
            <ChevronUp aria-hidden="true" className="size-ui-4" />
          )}
        </Button>
      )}
    </div>
  );
}
