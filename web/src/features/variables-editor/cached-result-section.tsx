// The last result of a dynamic-request variable: when it resolved or failed, its value (masked
// while sensitive), and the button that executes it again.
import { Button } from "@/ui";
import { utf8Length } from "@/lib/utf8-length";
import { ageText, resolutionErrorText, type cachedResult } from "./cached-result";
import { MASK } from "./variable-rules";

export function CachedResultSection({
  cached,
  now,
  running,
  executable,
  sensitive,
  revealed,
  failure,
  references,
  onExecute,
  onReveal,
}: {
  cached: ReturnType<typeof cachedResult>;
  now: number;
  running: boolean;
  /** Saved and unchanged: what runs is what is stored. */
  executable: boolean;
  sensitive: boolean;
  revealed: boolean;
  failure: string;
  references: number;
  onExecute(): void;
  onReveal(): void;
}) {
  const masked = sensitive && !revealed;
  return (
    <section
      aria-label="Cached result"
      className="flex flex-col gap-ui-2 rounded-ui-lg border border-border-subtle p-ui-3"
    >
      <div className="flex items-center gap-ui-2">
        <span className="text-ui-sm text-content-primary">
          {cached
            ? `${cached.error === undefined ? "Resolved" : "Failed"}${cached.at === undefined ? "" : ` · ${ageText(cached.at, now)}`}`
            : "Not resolved yet"}
        </span>
        <Button
          type="button"
          variant="secondary"
          size="xs"
          className="ml-auto"
          disabled={running || !executable}
          onClick={onExecute}
        >
          {running ? "Executing…" : "Execute"}
        </Button>
      </div>
      {cached && cached.error === undefined && cached.value !== undefined && (
        <div className="flex flex-col gap-ui-1">
          <span className="text-ui-xs text-content-tertiary">{`Resolved value (${utf8Length(cached.value)} bytes)`}</span>
          <div className="flex items-center gap-ui-1">
            <code className="min-w-0 flex-1 break-all rounded-ui-sm bg-yorl-codefield px-ui-2 py-ui-1 font-code text-ui-xs">
              {masked ? MASK : cached.value}
            </code>
            {sensitive && (
              <Button type="button" variant="ghost" size="xs" onClick={onReveal}>
                {revealed ? "Hide resolved value" : "Reveal resolved value"}
              </Button>
            )}
            <Button
              type="button"
              variant="ghost"
              size="xs"
              disabled={masked}
              onClick={() => void navigator.clipboard.writeText(cached.value ?? "").catch(() => undefined)}
            >
              Copy
            </Button>
          </div>
          <span className="text-ui-2xs text-content-tertiary">
            {`${cached.durationMs ?? 0} ms · ${cached.environmentId ?? "current environment"}`}
          </span>
        </div>
      )}
      {cached?.error !== undefined && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {resolutionErrorText(cached.error)}
        </p>
      )}
      {failure !== "" && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {resolutionErrorText(failure)}
        </p>
      )}
      <div className="flex items-center text-ui-2xs text-content-tertiary">
        <span>{`Referenced in ${references} active request${references === 1 ? "" : "s"}`}</span>
        <span className="ml-auto">{cached && cached.error === undefined ? "Ready" : "Awaiting execution"}</span>
      </div>
    </section>
  );
}
