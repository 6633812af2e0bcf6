// The composer's first line: the method (or the GraphQL mark), the URL or the endpoint a schema
// connection owns, the schema actions of a GraphQL request, and Send with its running clock.
import { Waypoints } from "lucide-react";
import { forwardRef, type FormEvent, type ReactNode } from "react";
import { looksLikeCurl } from "@/features/import";
import type { Request } from "@/model/workspace";
import { Button } from "@/ui";
import { MethodPicker } from "./method-picker";
import { ManagedEndpointField, UrlField } from "./url-field";

export interface RequestBarProps {
  kind: "http" | "graphql";
  draft: Request;
  onDraftChange: (draft: Request) => void;
  onUrlChange: (url: string) => void;
  /** The endpoint the bound schema connection gives the request; null when the request owns its URL. */
  managedEndpoint: string | null;
  urlInvalid: boolean;
  onImportCurl: (text: string) => void;
  onOpenSchema?: () => void;
  schemaSelector?: ReactNode;
  onSend: () => void;
  sending: boolean;
  elapsed: number;
}

export const RequestBar = forwardRef<HTMLInputElement, RequestBarProps>(function RequestBar(props, urlRef) {
  const { kind, draft, onDraftChange } = props;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onSend();
  };
  const elapsedMs = Math.round(props.elapsed);
  return (
    <form onSubmit={submit} className="flex items-center gap-ui-2" aria-label="Request">
      {kind === "graphql" ? (
        <span className="rounded-ui-sm bg-action-graphql-surface px-ui-2 font-code text-ui-xs text-action-graphql">
          GQL
        </span>
      ) : (
        <MethodPicker method={draft.method} onMethodChange={(method) => onDraftChange({ ...draft, method })} />
      )}
      {props.managedEndpoint !== null ? (
        <ManagedEndpointField
          endpoint={props.managedEndpoint}
          {...(props.onOpenSchema ? { onOpenConnection: props.onOpenSchema } : {})}
        />
      ) : (
        <UrlField
          ref={urlRef}
          url={draft.url}
          onUrlChange={props.onUrlChange}
          invalid={props.urlInvalid}
          looksLikeCurl={looksLikeCurl}
          onPasteCurl={props.onImportCurl}
        />
      )}
      {kind === "graphql" && props.onOpenSchema && (
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label="Open GraphQL schema"
          title="Open Schema Connection"
          onClick={props.onOpenSchema}
        >
          <Waypoints aria-hidden="true" className="size-ui-4" />
        </Button>
      )}
      {kind === "graphql" && props.schemaSelector}
      {props.sending ? (
        <Button
          type="button"
          variant={kind === "graphql" ? "graphql" : "http"}
          aria-label={`Request running, ${elapsedMs} milliseconds. Press Escape to cancel`}
        >
          <span aria-hidden="true" className="size-ui-2 animate-pulse rounded-full bg-yorl-base" />
          <span>Running ·</span>
          <span>{elapsedMs} ms</span>
          <span aria-hidden="true" className="h-ui-3 border-l border-yorl-base" />
          <span>esc</span>
        </Button>
      ) : (
        <Button type="submit" variant={kind === "graphql" ? "graphql" : "http"}>
          Send
        </Button>
      )}
    </form>
  );
});
