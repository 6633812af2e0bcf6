// The tree of dependency requests a send ran (or stopped at): each step with its state, the
// request it sent, the value it provides and its error, children under "Requires".
import { Ban, CircleCheck, CircleDashed, CircleX, Database, LoaderCircle, Repeat } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { CYCLE_PREFIX } from "./resolve";
import { STEP_LABELS, type DependencyStep, type StepState } from "./plan";

export const CIRCULAR_DEPENDENCY_TEXT = "Circular dependency: this request is already required earlier in the chain.";

export interface DynamicDependencyTreeProps {
  steps: readonly DependencyStep[];
  onOpenHistory?: (entryId: string) => void;
  onOpenVariable?: (variableId: string) => void;
  onOpenRequest?: (documentId: string) => void;
  rootName?: string;
  failed?: boolean;
}

const ICON_CLASS = "size-ui-3 shrink-0";

function StateIcon({ state }: { state: StepState }): ReactNode {
  switch (state) {
    case "running":
      return <LoaderCircle aria-hidden="true" className={mergeClassNames(ICON_CLASS, "animate-spin")} />;
    case "resolved":
      return <CircleCheck aria-hidden="true" className={mergeClassNames(ICON_CLASS, "text-status-success")} />;
    case "cached":
      return <Database aria-hidden="true" className={mergeClassNames(ICON_CLASS, "text-content-secondary")} />;
    case "failed":
      return <CircleX aria-hidden="true" className={mergeClassNames(ICON_CLASS, "text-accent-red")} />;
    case "blocked":
      return <Ban aria-hidden="true" className={mergeClassNames(ICON_CLASS, "text-content-tertiary")} />;
    case "cycle":
      return <Repeat aria-hidden="true" className={mergeClassNames(ICON_CLASS, "text-accent-orange")} />;
    default:
      return <CircleDashed aria-hidden="true" className={mergeClassNames(ICON_CLASS, "text-content-tertiary")} />;
  }
}

const linkClass = "ui-focus-ring rounded-ui-sm text-left hover:underline";

function StepItem({
  step,
  childrenOf,
  props,
}: {
  step: DependencyStep;
  childrenOf: (id: string) => DependencyStep[];
  props: DynamicDependencyTreeProps;
}) {
  const children = childrenOf(step.id);
  const label = STEP_LABELS[step.state];
  const error =
    step.error === undefined || step.error === ""
      ? undefined
      : step.state === "cycle" || step.error.startsWith(CYCLE_PREFIX)
        ? CIRCULAR_DEPENDENCY_TEXT
        : step.error;
  const openRequest = () => {
    if (step.historyEntryId !== undefined) props.onOpenHistory?.(step.historyEntryId);
    else props.onOpenRequest?.(step.documentId);
  };
  return (
    <li data-step-state={step.state} className="flex flex-col gap-ui-1">
      <div className="flex items-center gap-ui-2 text-ui-sm">
        <StateIcon state={step.state} />
        <button type="button" className={mergeClassNames(linkClass, "font-medium")} onClick={openRequest}>
          {step.name}
        </button>
        <span className="text-ui-xs text-content-tertiary">
          {step.status !== undefined ? `HTTP ${step.status} · ` : ""}
          {label}
        </span>
        {step.historyEntryId !== undefined && (
          <button
            type="button"
            className={mergeClassNames(linkClass, "text-ui-xs text-action-brand")}
            onClick={() => props.onOpenHistory?.(step.historyEntryId!)}
          >
            Open execution of {step.name}
          </button>
        )}
      </div>
      <p className="pl-ui-5 text-ui-xs text-content-secondary">
        Provides{" "}
        <button
          type="button"
          className={mergeClassNames(linkClass, "font-code")}
          onClick={() => props.onOpenVariable?.(step.variableId)}
        >
          {`{{${step.variableName}}}`}
        </button>{" "}
        using <code className="font-code">{step.expression}</code>
      </p>
      {error !== undefined && (
        <p role="alert" className="pl-ui-5 text-ui-xs text-accent-red">
          {error}
        </p>
      )}
      {children.length > 0 && (
        <div className="flex flex-col gap-ui-1 pl-ui-5">
          <span className="text-ui-xs text-content-tertiary">Requires</span>
          <ul className="flex flex-col gap-ui-2">
            {children.map((child) => (
              <StepItem key={child.id} step={child} childrenOf={childrenOf} props={props} />
            ))}
          </ul>
        </div>
      )}
    </li>
  );
}

export function DynamicDependencyTree(props: DynamicDependencyTreeProps) {
  const { steps, rootName, failed } = props;
  const ids = new Set(steps.map((step) => step.id));
  const childrenOf = (id: string) => steps.filter((step) => step.parentId === id);
  const top = steps.filter((step) => step.parentId === undefined || !ids.has(step.parentId));
  return (
    <section aria-label="Dynamic request dependencies" className="flex flex-col gap-ui-2">
      <header className="flex items-center gap-ui-2">
        <h4 className="text-ui-sm font-medium">{rootName ? `${rootName} · Dependencies` : "Dependencies"}</h4>
        {failed && <span className="text-ui-xs text-accent-red">Not sent</span>}
      </header>
      <p className="text-ui-xs text-content-tertiary">
        Nested requests run first. Cached values do not send a request.
      </p>
      {steps.length === 0 ? (
        <p className="text-ui-sm text-content-tertiary">No dependencies.</p>
      ) : (
        <ul className="flex flex-col gap-ui-2">
          {top.map((step) => (
            <StepItem key={step.id} step={step} childrenOf={childrenOf} props={props} />
          ))}
        </ul>
      )}
    </section>
  );
}
