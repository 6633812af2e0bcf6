import { ReleaseMarkdown } from "./release-markdown";
import { useUpdate } from "./update-provider";

/** The "What’s new" page of the release-notes tab. */
export function ReleaseNotesPage() {
  const { version, notes, date } = useUpdate();
  return (
    <div className="h-full overflow-y-auto p-ui-5">
      <article className="mx-auto flex max-w-2xl flex-col gap-ui-3 rounded-ui-lg border border-border-subtle bg-yorl-elevated p-ui-5">
        <h2 className="text-ui-lg font-semibold text-content-primary">What’s new</h2>
        <p className="text-content-secondary">
          Yorl <code className="font-code">v{version}</code>
        </p>
        {date && (
          <time dateTime={date} className="text-ui-sm text-content-tertiary">
            {date}
          </time>
        )}
        <ReleaseMarkdown page>{notes}</ReleaseMarkdown>
      </article>
    </div>
  );
}
