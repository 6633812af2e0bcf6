// Release notes come from outside (the update manifest), so they render without raw HTML and
// with a short list of elements; any other element (a link, a table, an image) is dropped but
// its text stays, so that a sentence with a link in it still reads whole.
import Markdown from "react-markdown";

const TOAST_ELEMENTS = ["p", "ul", "ol", "li", "strong", "em", "code"];
const PAGE_ELEMENTS = ["h2", "h3", ...TOAST_ELEMENTS];

export function ReleaseMarkdownBody({ children, page }: { children: string; page: boolean }) {
  return (
    <Markdown skipHtml allowedElements={page ? PAGE_ELEMENTS : TOAST_ELEMENTS} unwrapDisallowed>
      {children}
    </Markdown>
  );
}
