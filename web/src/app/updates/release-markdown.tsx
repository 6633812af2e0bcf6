// Release notes in Markdown. The Markdown renderer is fetched the first time notes are shown:
// most starts of the window show none.
import { deferredView } from "@/ui";

const ReleaseMarkdownBody = deferredView(() =>
  import("./release-markdown-body").then((module) => module.ReleaseMarkdownBody),
);

export function ReleaseMarkdown({ children, page = false }: { children: string; page?: boolean }) {
  return (
    <div className={page ? "ui-release-markdown" : "ui-release-markdown max-h-40 overflow-y-auto"}>
      <ReleaseMarkdownBody page={page}>{children}</ReleaseMarkdownBody>
    </div>
  );
}
