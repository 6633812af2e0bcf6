// The request view as the workbench mounts it, sending for real to a loopback server through the
// engine's transport, with a fresh cookie jar and content store and the history appended to the
// array the test holds.
import { useState, type Ref } from "react";
import type { HistoryExecution } from "@/features/persistence";
import { WorkspaceCookieJar } from "@/engine";
import { executeRequest } from "@/engine/http/compile";
import { loopbackTransport, MemoryContentStore } from "@/engine/http/testing/loopback";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { type ApplicationServices, ApplicationServicesProvider } from "@/services";
import { createRequest, type Request } from "@/model/workspace";
import { RequestDocumentView, type RequestViewActions, type RequestViewSession } from "../request-document-view";
import type { RequestSectionId } from "../sections";

export function LoopbackRequestView({
  origin,
  history,
  layout = "horizontal",
  services = completeApplicationServices(createBrowserPreviewServices()),
  actionsRef,
}: {
  /** The loopback server's origin, the request's {{host}}. */
  origin: string;
  history: HistoryExecution[];
  layout?: "horizontal" | "vertical";
  services?: ApplicationServices;
  /** What the workbench's own send (its shortcut, the palette) calls. */
  actionsRef?: Ref<RequestViewActions>;
}) {
  const [draft, setDraft] = useState<Request>(createRequest());
  const [session, setSession] = useState<RequestViewSession>({
    response: undefined,
    error: "",
    sending: false,
    canvasFocus: "request",
  });
  const [section, setSection] = useState<RequestSectionId>("query");
  const [store] = useState(() => new MemoryContentStore());
  const [jar] = useState(() => new WorkspaceCookieJar());
  return (
    <ApplicationServicesProvider services={services}>
      <RequestDocumentView
        draft={draft}
        onDraftChange={setDraft}
        kind="http"
        workspaceConfig={{ headers: [], auth: [] }}
        workspaceId="w"
        documentId="d"
        documentName="Echo"
        authContext={{ variables: { host: origin } }}
        session={session}
        onSessionChange={(patch) => setSession((current) => ({ ...current, ...patch }))}
        layout={layout}
        onSplitRatioChange={() => {}}
        activeSection={section}
        onSectionChange={setSection}
        sendRequest={(request, context, options) =>
          executeRequest(request, context, jar, undefined, loopbackTransport(store), store, options)
        }
        history={{
          append: async (_workspace, entry) => {
            history.push(entry);
            return `entry-${history.length}`;
          },
          retainAttachments: () => () => {},
        }}
        onHistoryError={() => {}}
        onImportCurl={() => {}}
        onOpenCode={() => {}}
        onOpenLink={() => {}}
        actionsRef={actionsRef}
        responseViews={{
          response: (response) => (
            <p data-testid="response">
              {(response as { status: number; text?: string }).status} {(response as { text?: string }).text}
            </p>
          ),
        }}
      />
    </ApplicationServicesProvider>
  );
}
