// Release notes come from outside (the update manifest), so they render without raw HTML and
// with a short list of elements; anything else is dropped, text and all.
import Markdown from "react-markdown";

const TOAST_ELEMENTS = ["p", "ul", "ol", "li", "strong", "em", "code"];
const PAGE_ELEMENTS = ["h2", "h3", ...TOAST_ELEMENTS];

export function ReleaseMarkdown({ children, page = false }: { children: string; page?: boolean }) {
  return (
    <div className={page ? "ui-release-markdown" : "ui-release-markdown max-h-40 overflow-y-auto"}>
      <Markdown skipHtml allowedElements={page ? PAGE_ELEMENTS : TOAST_ELEMENTS}>
        {children}
      </Markdown>
    </div>
  );
}
