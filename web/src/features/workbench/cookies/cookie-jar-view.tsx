// The workspace cookies tab: every cookie of the jar, switched on or off, edited or deleted.
import { Pencil, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore, type FormEvent } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Checkbox, FormField, SecretInput, Select } from "@/ui";
import { type CookieEntry, type CookieSameSite, COOKIE_LIBRARY_LOADING, type WorkspaceCookieJar } from "@/engine";
import { errorMessage } from "@/lib/errors";

export interface CookieJarViewProps {
  jar: WorkspaceCookieJar;
  /** The active request's URL, or "". */
  url: string;
  /** Whether the active request sends cookies from the jar. */
  enabled: boolean;
  onEnabledChange: (enabled: boolean) => void;
}

type Draft = Omit<CookieEntry, "id"> & { id?: string };

const SAME_SITE_OPTIONS: ReadonlyArray<{ value: CookieSameSite; label: string }> = [
  { value: "", label: "Unspecified" },
  { value: "lax", label: "Lax" },
  { value: "strict", label: "Strict" },
  { value: "none", label: "None (requires Secure)" },
];

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

function newDraft(url: string): Draft {
  return {
    name: "",
    value: "",
    domain: hostOf(url),
    path: "/",
    secure: url.startsWith("https:"),
    httpOnly: true,
    hostOnly: true,
    sameSite: "lax",
    enabled: true,
  };
}

/** The date-and-time field shows and takes UTC minutes. */
function utcMinuteOf(expires: string | undefined): string {
  return expires?.slice(0, 16) ?? "";
}

function expiresFromUtcMinute(value: string): string | undefined {
  if (value === "") return undefined;
  const date = new Date(`${value}:00.000Z`);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

/** Waits for the jar's cookie library; answers the sentence of a failed fetch, "" otherwise. */
function useJarArrival(jar: WorkspaceCookieJar): { ready: boolean; failure: string } {
  const [settled, setSettled] = useState<{ jar: WorkspaceCookieJar; failure: string } | null>(null);
  useEffect(() => {
    if (jar.isReady) return;
    let live = true;
    jar.ready().then(
      () => live && setSettled({ jar, failure: "" }),
      (error: unknown) => live && setSettled({ jar, failure: errorMessage(error, COOKIE_LIBRARY_LOADING) }),
    );
    return () => {
      live = false;
    };
  }, [jar]);
  return { ready: jar.isReady, failure: settled?.jar === jar ? settled.failure : "" };
}

export function CookieJarView(props: CookieJarViewProps) {
  const { ready, failure } = useJarArrival(props.jar);
  if (ready) return <ReadyCookieJarView {...props} />;
  return failure === "" ? (
    <p className="p-ui-4 text-ui-sm text-content-tertiary">Loading…</p>
  ) : (
    <p role="alert" className="p-ui-4 text-ui-sm text-accent-red">
      {failure}
    </p>
  );
}

function ReadyCookieJarView({ jar, url, enabled, onEnabledChange }: CookieJarViewProps) {
  const version = useSyncExternalStore(jar.subscribe, jar.getVersion);
  const [editing, setEditing] = useState<Draft | null>(null);
  // The jar changes in place; its version is what tells that the list must be read again.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- version stands for the jar's contents
  const entries = useMemo(() => jar.list(), [jar, version]);

  const remove = async (entry: CookieEntry) => {
    await jar.remove(entry.id);
    setEditing((current) => (current?.id === entry.id ? null : current));
  };

  return (
    <section aria-label="Workspace cookie jar" className="flex min-h-0 flex-col gap-ui-3 p-ui-4 font-ui">
      <header className="flex flex-wrap items-center gap-ui-3">
        <h2 className="text-ui-lg font-medium text-content-primary">Workspace cookies</h2>
        <Checkbox checked={enabled} onCheckedChange={onEnabledChange} label="Automatically send cookies" />
        <Button
          type="button"
          variant="secondary"
          size="sm"
          className="ml-auto"
          onClick={() => setEditing(newDraft(url))}
        >
          <Plus aria-hidden="true" className="size-ui-3" />
          Add cookie
        </Button>
      </header>
      {editing && <CookieEditor key={editing.id ?? "new"} jar={jar} draft={editing} onClose={() => setEditing(null)} />}
      {entries.length === 0 ? (
        <p className="text-ui-sm text-content-tertiary">
          No workspace cookies yet. Send a login request or add a cookie.
        </p>
      ) : (
        <ul className="flex flex-col gap-ui-2">
          {entries.map((entry) => (
            <CookieRow
              key={entry.id}
              entry={entry}
              dimmed={!entry.enabled || !enabled}
              onToggle={() => jar.toggle(entry.id)}
              onEdit={() => setEditing({ ...entry })}
              // Deleting from the in-memory store does not fail.
              onDelete={() => void remove(entry)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface CookieRowProps {
  entry: CookieEntry;
  dimmed: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

function CookieRow({ entry, dimmed, onToggle, onEdit, onDelete }: CookieRowProps) {
  const badges = [
    entry.secure && "Secure",
    entry.httpOnly && "HttpOnly",
    entry.sameSite !== "" && `SameSite=${entry.sameSite}`,
  ].filter((badge): badge is string => typeof badge === "string");
  return (
    <li
      className={mergeClassNames(
        "flex flex-wrap items-center gap-ui-3 rounded-ui-lg border border-border-subtle px-ui-3 py-ui-2 text-ui-sm",
        dimmed && "opacity-ui-disabled",
      )}
    >
      <Checkbox checked={entry.enabled} onCheckedChange={onToggle} label={`Enable ${entry.name}`} hideLabel />
      <span className="font-code font-medium text-content-primary">{entry.name}</span>
      <span className="font-code text-content-secondary">
        {entry.domain}
        {entry.path}
      </span>
      {badges.map((badge) => (
        <span key={badge} className="rounded-ui-md bg-yorl-highlight px-ui-1 text-ui-2xs text-content-secondary">
          {badge}
        </span>
      ))}
      <span className="text-ui-xs text-content-tertiary">
        {entry.expires ? new Date(entry.expires).toLocaleString() : "Session"}
      </span>
      <SecretInput readOnly value={entry.value} aria-label={`${entry.name} cookie`} />
      <Button type="button" variant="ghost" size="icon" aria-label={`Edit ${entry.name}`} onClick={onEdit}>
        <Pencil aria-hidden="true" className="size-ui-3" />
      </Button>
      <Button type="button" variant="ghost" size="icon" aria-label={`Delete ${entry.name}`} onClick={onDelete}>
        <Trash2 aria-hidden="true" className="size-ui-3" />
      </Button>
    </li>
  );
}

interface CookieEditorProps {
  jar: WorkspaceCookieJar;
  draft: Draft;
  onClose: () => void;
}

function CookieEditor({ jar, draft: initial, onClose }: CookieEditorProps) {
  const [draft, setDraft] = useState(initial);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<Draft>) => setDraft((current) => ({ ...current, ...patch }));

  const save = async () => {
    const { id, ...entry } = draft;
    setSaving(true);
    try {
      await jar.save(entry, id);
      onClose();
    } catch (failure) {
      setError(errorMessage(failure, "Could not save the cookie."));
      setSaving(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void save();
  };

  return (
    <form
      aria-label="Edit cookie"
      onSubmit={submit}
      className="grid grid-cols-2 gap-ui-3 rounded-ui-lg border border-border-default p-ui-3"
    >
      <FormField label="Cookie name" required value={draft.name} onChange={(e) => change({ name: e.target.value })} />
      <FormField label="Cookie value" secret value={draft.value} onChange={(e) => change({ value: e.target.value })} />
      <FormField label="Domain" required value={draft.domain} onChange={(e) => change({ domain: e.target.value })} />
      <FormField label="Path" required value={draft.path} onChange={(e) => change({ path: e.target.value })} />
      <FormField label="SameSite" className="gap-ui-2">
        <Select
          label="Cookie SameSite"
          value={draft.sameSite}
          options={SAME_SITE_OPTIONS}
          onValueChange={(value) => change({ sameSite: value as CookieSameSite })}
        />
      </FormField>
      <FormField
        label="Expires (UTC, optional)"
        type="datetime-local"
        value={utcMinuteOf(draft.expires)}
        onChange={(e) => change({ expires: expiresFromUtcMinute(e.target.value) })}
      />
      <div className="col-span-2 flex flex-wrap gap-ui-4">
        <Checkbox checked={draft.secure} onCheckedChange={(secure) => change({ secure })} label="Secure" />
        <Checkbox checked={draft.httpOnly} onCheckedChange={(httpOnly) => change({ httpOnly })} label="HttpOnly" />
        <Checkbox checked={draft.hostOnly} onCheckedChange={(hostOnly) => change({ hostOnly })} label="Host only" />
      </div>
      {error !== "" && (
        <p role="alert" className="col-span-2 text-ui-sm text-status-server-error">
          {error}
        </p>
      )}
      <div className="col-span-2 flex justify-end gap-ui-2">
        <Button type="button" variant="ghost" size="sm" onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" variant="brand" size="sm" disabled={saving}>
          Save cookie
        </Button>
      </div>
    </form>
  );
}
