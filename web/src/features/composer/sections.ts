// The composer's section tabs, in tab order, for HTTP and GraphQL requests.
export type RequestSectionId = "query" | "headers" | "auth" | "body" | "settings" | "docs" | "gql-query";

export const SECTION_TEXT: Readonly<Record<RequestSectionId, { label: string; description: string }>> = {
  query: { label: "Params", description: "Add query parameters to the request URL." },
  headers: { label: "Headers", description: "Set HTTP request headers." },
  auth: { label: "Auth", description: "Configure request authentication." },
  body: { label: "Body", description: "Configure the request payload." },
  settings: { label: "Settings", description: "Adjust request execution settings." },
  docs: { label: "Docs", description: "Document this request with Markdown." },
  "gql-query": { label: "Query", description: "Write a GraphQL query or mutation." },
};
