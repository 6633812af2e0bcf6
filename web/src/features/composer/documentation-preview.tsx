// A request's documentation as rendered Markdown. Raw HTML is dropped and link addresses pass the
// renderer's URL sanitiser; a link opens in the system browser, never inside the application's
// own web view.
import type { ComponentProps } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";

export function DocumentationPreview({ text, onOpenLink }: { text: string; onOpenLink: (url: string) => void }) {
  if (text.trim() === "") return <p className="text-ui-sm text-content-tertiary">No documentation yet.</p>;
  const link = ({ href, children }: ComponentProps<"a">) => (
    <a
      href={href}
      target="_blank"
      rel="noreferrer noopener"
      className="text-action-brand underline"
      onClick={(event) => {
        event.preventDefault();
        if (href) onOpenLink(href);
      }}
    >
      {children}
    </a>
  );
  return (
    <div className="yorl-markdown flex flex-col gap-ui-2 text-ui-sm" data-testid="documentation-preview">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml components={{ a: link }}>
        {text}
      </Markdown>
    </div>
  );
}
