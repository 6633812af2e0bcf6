import { CodeViewer } from "./deferred";
import { CopyButton } from "./copy-button";
import { graphqlErrorCode, graphqlErrorLocations, graphqlErrorPath, type GraphqlError } from "./graphql-envelope";

export function GraphqlErrorsPanel({ errors }: { errors: readonly GraphqlError[] }) {
  if (errors.length === 0) return <p className="p-ui-4 text-ui-md text-content-tertiary">No GraphQL errors.</p>;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-ui-2 overflow-auto p-ui-3">
      {errors.map((error, index) => (
        <article key={index} className="rounded-ui-lg border border-border-subtle bg-yorl-elevated p-ui-3 text-ui-sm">
          <div className="flex items-start gap-ui-2">
            <p className="flex-1 text-content-primary">{error.message}</p>
            <CopyButton label={`Copy GraphQL error ${index + 1}`} value={JSON.stringify(error, null, 2)} />
          </div>
          <dl className="mt-ui-2 grid grid-cols-[max-content_1fr] gap-x-ui-3 gap-y-ui-1">
            <dt className="text-content-tertiary">Path</dt>
            <dd className="font-code">{graphqlErrorPath(error)}</dd>
            <dt className="text-content-tertiary">Location</dt>
            <dd className="font-code">{graphqlErrorLocations(error)}</dd>
            <dt className="text-content-tertiary">Code</dt>
            <dd className="font-code">{graphqlErrorCode(error)}</dd>
          </dl>
          {error.extensions !== undefined && (
            <details className="mt-ui-2">
              <summary className="cursor-pointer text-content-tertiary">Extensions</summary>
              <CodeViewer
                value={JSON.stringify(error.extensions, null, 2)}
                language="json"
                ariaLabel={`GraphQL error ${index + 1} extensions`}
                className="max-h-ui-diagnostics overflow-hidden"
              />
            </details>
          )}
        </article>
      ))}
    </div>
  );
}
