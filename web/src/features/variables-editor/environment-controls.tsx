// The name above an environment's variables and the footer that deletes the environment.
import { useEffect, useState } from "react";
import { ENVIRONMENT_NAME_TAKEN } from "@/model/variables";
import type { Environment, Workspace } from "@/model/workspace";
import { Button, Input } from "@/ui";
import { environmentNameTaken } from "./variable-rules";

export function EnvironmentTitle({
  workspace,
  environment,
  onRename,
}: {
  workspace: Workspace;
  environment: Environment;
  onRename(name: string): void;
}) {
  const [name, setName] = useState(environment.name);
  useEffect(() => setName(environment.name), [environment.name]);
  const taken = environmentNameTaken(workspace, environment, name);
  return (
    <div className="flex flex-col gap-ui-1 border-b border-border-subtle p-ui-3">
      <Input
        aria-label="Environment name"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onBlur={() => {
          const trimmed = name.trim();
          if (trimmed !== "" && !taken && trimmed !== environment.name) onRename(trimmed);
          else setName(environment.name);
        }}
        className="text-ui-md font-semibold"
      />
      {taken && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {ENVIRONMENT_NAME_TAKEN}
        </p>
      )}
    </div>
  );
}

export function EnvironmentFooter({ environment, onDelete }: { environment: Environment; onDelete(): void }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <footer className="flex items-center gap-ui-2 border-t border-border-subtle p-ui-3 text-ui-xs text-content-tertiary">
      <span className="mr-auto">Static definitions are saved to Git; sensitive values stay encrypted locally.</span>
      {confirming ? (
        <>
          <span className="text-content-primary">{`Delete ${environment.name}?`}</span>
          <Button type="button" variant="ghost" size="xs" onClick={() => setConfirming(false)}>
            Cancel
          </Button>
          <Button type="button" variant="secondary" size="xs" className="text-accent-red" onClick={onDelete}>
            Delete
          </Button>
        </>
      ) : (
        <Button type="button" variant="ghost" size="xs" className="text-accent-red" onClick={() => setConfirming(true)}>
          Delete environment
        </Button>
      )}
    </footer>
  );
}
