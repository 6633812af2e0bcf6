// The definition of one variable being edited: name, kind and what the kind needs, and for a
// dynamic-request variable its cached result and the chain of requests behind it.
import { useEffect, useState } from "react";
import {
  planDynamicDependencies,
  STEP_LABELS,
  type DependencyStep,
  type SourceDocument as PlanDocument,
} from "@/features/dynamic-variables";
import type { Variable, Workspace } from "@/model/workspace";
import { Button, FIELD_LABEL, FormField, Input, Select, ShortcutHint, Switch } from "@/ui";
import { cachedResult } from "./cached-result";
import { CachedResultSection } from "./cached-result-section";
import { SecretInput, VariableInput } from "@/fields";
import { switchKind, valueUnread, type DynamicVariable, type VariablesScope } from "./variable-rules";
import { failureText } from "@/lib/errors";

export interface ViewDocument extends PlanDocument {
  kind: "http" | "graphql";
}

export interface VariableDetailsProps {
  draft: Variable;
  scope: VariablesScope;
  workspace: Workspace;
  documents: readonly ViewDocument[];
  /** Every variable in scope, for the static plan of a dynamic variable's dependencies. */
  runtimeVariables: readonly Variable[];
  problem: string | null;
  dirty: boolean;
  saved: boolean;
  savable: boolean;
  usages: readonly ViewDocument[];
  onChange(draft: Variable): void;
  onSave(): void;
  onCancel(): void;
  onDelete(): void;
  onOpenRequest(id: string): void;
  onResolveVariable(variable: Variable, onSteps: (steps: DependencyStep[]) => void): Promise<unknown>;
}

const LANGUAGES = [
  { value: "jsonpath", label: "JSONPath" },
  { value: "jq", label: "jq" },
];
const REFRESH = [
  { value: "every-time", label: "Every time" },
  { value: "session", label: "Once per session" },
  { value: "cache", label: "Cache for…" },
];
const DEFAULT_TTL_SECONDS = 300;

export function VariableDetails(props: VariableDetailsProps) {
  const { draft, scope, problem, onChange } = props;
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [revealed, setRevealed] = useState(false);
  useEffect(() => setConfirmDelete(false), [draft.id]);
  const shownName = draft.name.trim() === "" ? "variable_name" : draft.name.trim();
  const kinds = [
    { value: "static", label: "Static" },
    ...(scope === "workspace" || draft.kind === "dynamic-request"
      ? [{ value: "dynamic-request", label: "Dynamic Request" }]
      : []),
  ];
  const used = props.usages.length;
  return (
    <section aria-label="Variable definition" className="flex min-h-0 flex-col gap-ui-4 overflow-auto p-ui-4">
      <h2 className="text-ui-md font-semibold text-content-primary">Variable definition</h2>
      <div className="flex flex-col gap-ui-1">
        <div className="flex items-center gap-ui-2">
          <label htmlFor="variable-name" className={FIELD_LABEL}>
            Name
          </label>
          <Switch
            className="ml-auto"
            label="Enabled"
            checked={draft.enabled}
            onCheckedChange={(enabled) => onChange({ ...draft, enabled })}
          />
        </div>
        <Input
          id="variable-name"
          aria-label="Variable name"
          aria-invalid={problem !== null || undefined}
          placeholder="variable_name"
          value={draft.name}
          onChange={(event) => onChange({ ...draft, name: event.target.value })}
          className="font-code"
        />
        {problem !== null && draft.name !== "" ? (
          <p role="alert" className="text-ui-xs text-accent-red">
            {problem}
          </p>
        ) : (
          <p className="text-ui-xs text-content-tertiary">
            Referenced in requests as <code className="font-code">{`{{${shownName}}}`}</code>
          </p>
        )}
      </div>
      <FormField label="Variable kind">
        <Select
          label="Variable kind"
          value={draft.kind}
          options={kinds}
          onValueChange={(kind) => {
            if (kind !== draft.kind) onChange(switchKind(draft, kind as "static" | "dynamic-request"));
          }}
        />
      </FormField>
      {draft.kind === "static" && (
        <>
          <div className="flex flex-col gap-ui-1">
            <label htmlFor="variable-value" className={FIELD_LABEL}>
              Value
            </label>
            {draft.sensitive ? (
              <SecretInput
                id="variable-value"
                aria-label="value"
                value={draft.value ?? ""}
                onValueChange={(value) => onChange({ ...draft, value, loaded: true })}
              />
            ) : (
              <VariableInput
                id="variable-value"
                aria-label="Value"
                code
                value={draft.value ?? ""}
                onValueChange={(value) => onChange({ ...draft, value })}
              />
            )}
            {draft.sensitive && draft.refusedSecret !== undefined && (draft.value ?? "") === "" && (
              <p role="alert" className="text-ui-xs text-accent-red">
                {draft.refusedSecret}
              </p>
            )}
          </div>
          <div className="flex flex-col gap-ui-1">
            <Switch
              label="Sensitive & masked secret"
              checked={draft.sensitive}
              // Turning it off needs the stored value, which is still being read.
              disabled={draft.sensitive && valueUnread(draft)}
              onCheckedChange={(sensitive) => onChange({ ...draft, sensitive, ...(sensitive ? { loaded: true } : {}) })}
            />
            <p className="text-ui-xs text-content-tertiary">
              Encrypt the value in Yorl’s local secret vault. Excluded from workspace YAML, exports, and Git
              synchronization.
            </p>
          </div>
        </>
      )}
      {draft.kind === "dynamic-request" && (
        <DynamicFields {...props} draft={draft} revealed={revealed} onReveal={() => setRevealed((r) => !r)} />
      )}
      {/* A narrow panel wraps the buttons onto a second line rather than cutting off the last. */}
      <footer className="mt-auto flex flex-wrap items-center justify-end gap-ui-2 border-t border-border-subtle pt-ui-3">
        {props.saved && (
          <Button
            type="button"
            variant="ghost"
            size="sm"
            className="mr-auto text-accent-red"
            onClick={() => {
              if (!confirmDelete) setConfirmDelete(true);
              else props.onDelete();
            }}
          >
            {confirmDelete ? `Confirm delete${used > 0 ? ` · used by ${used}` : ""}` : "Delete variable"}
          </Button>
        )}
        <Button type="button" variant="ghost" size="sm" onClick={props.onCancel}>
          Cancel
          <ShortcutHint keys={["escape"]} />
        </Button>
        <Button
          type="button"
          variant="brand"
          size="sm"
          disabled={!props.dirty || !props.savable}
          onClick={props.onSave}
        >
          Save changes
          <ShortcutHint keys={["mod", "s"]} />
        </Button>
      </footer>
    </section>
  );
}

function DynamicFields(props: VariableDetailsProps & { draft: DynamicVariable; revealed: boolean; onReveal(): void }) {
  const { draft, onChange, workspace, documents } = props;
  const [running, setRunning] = useState(false);
  const [steps, setSteps] = useState<DependencyStep[] | null>(null);
  const [failure, setFailure] = useState("");
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    setSteps(null);
    setFailure("");
  }, [draft.id]);
  const environmentId =
    draft.environment.type === "specific" ? draft.environment.environmentId : workspace.activeEnvironmentId;
  const cached = cachedResult(workspace, draft.id, environmentId);
  const shownSteps =
    props.dirty || steps === null
      ? planDynamicDependencies(draft, props.runtimeVariables, documents, environmentId ?? undefined).steps
      : steps;
  const execute = () => {
    setRunning(true);
    setFailure("");
    props
      .onResolveVariable(draft, setSteps)
      .catch((error: unknown) => setFailure(failureText(error)))
      .finally(() => setRunning(false));
  };
  const set = (patch: Partial<DynamicVariable>) => onChange({ ...draft, ...patch });
  const environments = [
    { value: "current", label: "Current environment" },
    ...workspace.environments.map((e) => ({ value: e.id, label: e.name || "Environment" })),
  ];
  return (
    <>
      <div className="flex flex-col gap-ui-1">
        <div className="flex items-center">
          <span className={FIELD_LABEL}>Source dependency request</span>
          <Button
            type="button"
            variant="ghost"
            size="xs"
            className="ml-auto"
            disabled={!documents.some((d) => d.id === draft.documentId)}
            onClick={() => props.onOpenRequest(draft.documentId)}
          >
            Jump to request ↗
          </Button>
        </div>
        <Select
          label="Source dependency request"
          value={draft.documentId}
          options={[
            { value: "", label: "Select saved request…" },
            ...documents.map((d) => ({ value: d.id, label: d.name })),
          ]}
          onValueChange={(documentId) => set({ documentId })}
        />
      </div>
      <FormField shape="fieldset" label="Extraction strategy" className="gap-ui-2">
        <Select
          label="Extractor type"
          value={draft.language}
          options={LANGUAGES}
          onValueChange={(language) => set({ language: language as DynamicVariable["language"] })}
        />
        <Input
          aria-label="Response path"
          placeholder="Response path, e.g. $.media.url"
          value={draft.expression}
          onChange={(event) => set({ expression: event.target.value })}
          className="font-code"
        />
      </FormField>
      <FormField label="Source environment">
        <Select
          label="Source environment"
          value={draft.environment.type === "specific" ? draft.environment.environmentId : "current"}
          options={environments}
          onValueChange={(value) =>
            set({ environment: value === "current" ? { type: "current" } : { type: "specific", environmentId: value } })
          }
        />
      </FormField>
      <RefreshFields draft={draft} set={set} />
      <div className="flex flex-col gap-ui-1">
        <Switch
          label="Treat as sensitive value"
          checked={draft.sensitive}
          onCheckedChange={(sensitive) => set({ sensitive })}
        />
        <p className="text-ui-xs text-content-tertiary">
          Mask the resolved value and store its cache in the encrypted local secret vault.
        </p>
      </div>
      <CachedResultSection
        cached={cached}
        now={now}
        running={running}
        executable={!props.dirty && props.saved}
        sensitive={draft.sensitive}
        revealed={props.revealed}
        failure={failure}
        references={props.usages.length}
        onExecute={execute}
        onReveal={props.onReveal}
      />
      {shownSteps.length > 0 && (
        <ol aria-label="Dependency steps" className="flex flex-col gap-ui-1">
          {shownSteps.map((step) => (
            <li key={step.id} className="flex items-center gap-ui-2 text-ui-xs">
              <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs">{STEP_LABELS[step.state]}</span>
              <span className="truncate">{`${step.name} → ${step.expression}`}</span>
              {step.error && <span className="truncate text-accent-red">{step.error}</span>}
            </li>
          ))}
        </ol>
      )}
      <FormField label="Used by">
        {props.usages.length === 0 ? (
          <span className="text-ui-xs text-content-tertiary">No requests</span>
        ) : (
          <ul className="flex flex-col">
            {props.usages.map((d) => (
              <li key={d.id}>
                <Button type="button" variant="ghost" size="xs" onClick={() => props.onOpenRequest(d.id)}>
                  {d.name}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </FormField>
    </>
  );
}

/** When a dynamic-request variable resolves again, and for how long a cached value holds. */
function RefreshFields({ draft, set }: { draft: DynamicVariable; set(patch: Partial<DynamicVariable>): void }) {
  return (
    <FormField shape="fieldset" label="Invalidation strategy" className="gap-ui-2">
      <Select
        label="Invalidation strategy"
        value={draft.refresh}
        options={REFRESH}
        onValueChange={(refresh) =>
          set({
            refresh: refresh as DynamicVariable["refresh"],
            ...(refresh === "cache" ? { cacheTtlSeconds: draft.cacheTtlSeconds ?? DEFAULT_TTL_SECONDS } : {}),
          })
        }
      />
      {draft.refresh === "cache" && (
        <label className="flex flex-col gap-ui-1 text-ui-xs text-content-secondary">
          Cache duration (seconds)
          <Input
            type="number"
            min={1}
            aria-label="Cache duration (seconds)"
            value={draft.cacheTtlSeconds ?? DEFAULT_TTL_SECONDS}
            onChange={(event) => set({ cacheTtlSeconds: Math.max(1, Math.floor(Number(event.target.value) || 0)) })}
          />
        </label>
      )}
    </FormField>
  );
}
