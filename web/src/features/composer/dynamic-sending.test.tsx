import "fake-indexeddb/auto";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ReactNode } from "react";
import { DynamicDependencyTree } from "@/features/dynamic-variables/dependency-tree";
import type { DependencyStep, DynamicVariable, SourceDocument } from "@/features/dynamic-variables/plan";
import type { DynamicCache } from "@/features/dynamic-variables/resolve";
import type { HistoryExecution } from "@/features/persistence";
import { executeRequest } from "@/engine/http/compile";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
import { createRequest, type Request, type Variable } from "@/model/workspace";
import {
  dynamicResolver,
  resolutionFailureHandler,
  singleVariableResolver,
  type DynamicSendingInput,
} from "./dynamic-sending";
import { RequestDocumentView, type RequestViewSession } from "./request-document-view";

/** The application around the document view, as the workbench mounts it. */
const inApplication = {
  wrapper: ({ children }: { children: ReactNode }) => (
    <ApplicationServicesProvider services={completeApplicationServices(createBrowserPreviewServices())}>
      {children}
    </ApplicationServicesProvider>
  ),
};

let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer();
  server.route("/token", () => ({ body: JSON.stringify({ data: { token: "t-42" } }) }));
  server.route("/broken", { body: "not json" });
  server.route("/orders", (received) => ({ body: `orders ${received.url}` }));
});
afterAll(() => server.close());

const token = (documentId: string): DynamicVariable => ({
  id: "v-token",
  name: "token",
  kind: "dynamic-request",
  enabled: true,
  sensitive: true,
  documentId,
  expression: "$.data.token",
  language: "jsonpath",
  refresh: "every-time",
  environment: { type: "current" },
});

function Harness({
  variables,
  history,
  caches,
}: {
  variables: Variable[];
  history: HistoryExecution[];
  caches: DynamicCache[];
}) {
  const [draft, setDraft] = useState<Request>({ ...createRequest(), url: `${server.origin}/orders?t={{token}}` });
  const [session, setSession] = useState<RequestViewSession>({
    response: undefined,
    error: "",
    sending: false,
    canvasFocus: "request",
  });
  const store = new MemoryContentStore();
  const content = {
    readRange: store.readRange,
    release: store.release,
    query: () => Promise.reject(new Error("every body here is small")),
  };
  const documents: SourceDocument[] = [
    { id: "login", name: "Login", kind: "http", request: { ...createRequest(), url: `${server.origin}/token` } },
    { id: "broken", name: "Broken", kind: "http", request: { ...createRequest(), url: `${server.origin}/broken` } },
  ];
  const historyPort = {
    append: async (_workspace: string, entry: HistoryExecution) => {
      history.push(entry);
      return `entry-${history.length}`;
    },
    retainAttachments: () => () => {},
  };
  const input = (): DynamicSendingInput => ({
    workspaceId: "w",
    workspaceName: "Team",
    config: { headers: [], auth: [] },
    documentId: "orders",
    documentName: "Orders",
    kind: "http",
    environmentId: null,
    documents,
    variablesInScope: () => variables,
    persistentCache: {},
    sessionCache: new Map(),
    services: { httpTransport: loopbackTransport(store), responseContent: content },
    history: historyPort,
    onCacheChange: (cache) => caches.push(cache),
    onHistoryError: () => {},
  });
  return (
    <RequestDocumentView
      draft={draft}
      onDraftChange={setDraft}
      kind="http"
      workspaceConfig={{ headers: [], auth: [] }}
      workspaceId="w"
      documentId="orders"
      documentName="Orders"
      authContext={{ variables: {} }}
      session={session}
      onSessionChange={(patch) => setSession((current) => ({ ...current, ...patch }))}
      layout="horizontal"
      activeSection="query"
      onSectionChange={() => {}}
      sendRequest={(request, context, options) =>
        executeRequest(request, context, undefined, undefined, loopbackTransport(store), content, options)
      }
      resolveDynamic={dynamicResolver(input)}
      onResolutionFailure={resolutionFailureHandler(() => input().onCacheChange)}
      history={historyPort}
      onHistoryError={() => {}}
      onImportCurl={() => {}}
      onOpenCode={() => {}}
      onOpenLink={() => {}}
      responseViews={{
        response: (response) => <p data-testid="response">{(response as { text?: string }).text}</p>,
        dependencies: ({ steps, failed }) => (
          <DynamicDependencyTree steps={steps as DependencyStep[]} rootName="Orders" failed={failed} />
        ),
      }}
    />
  );
}

describe("sending a request that uses a dynamic variable", () => {
  it("sends the source first, puts its value into the request and records both executions", async () => {
    const user = userEvent.setup({ delay: null });
    const history: HistoryExecution[] = [];
    const caches: DynamicCache[] = [];
    render(<Harness variables={[token("login")]} history={history} caches={caches} />, inApplication);
    await user.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(screen.getByTestId("response")).toHaveTextContent("orders /orders?t=t-42"));
    await waitFor(() => expect(history).toHaveLength(2));
    expect(history.map((entry) => [entry.documentId, entry.outcome, entry.dynamicExecution?.variableName])).toEqual([
      ["login", "response", "token"],
      ["orders", "response", undefined],
    ]);
    expect(caches.at(-1)?.["v-token:none"]).toMatchObject({ status: "success", value: "t-42" });
  });

  it("a failed dependency keeps the root unsent and shows the tree with the failure", async () => {
    const user = userEvent.setup({ delay: null });
    const history: HistoryExecution[] = [];
    const caches: DynamicCache[] = [];
    const before = server.received.length;
    render(<Harness variables={[token("broken")]} history={history} caches={caches} />, inApplication);
    await user.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("Could not resolve dynamic variables");
    const panel = screen.getByRole("region", { name: "Dynamic request execution" });
    const tree = within(panel).getByRole("region", { name: "Dynamic request dependencies" });
    expect(within(tree).getByText("Orders · Dependencies")).toBeInTheDocument();
    expect(within(tree).getByText("Not sent")).toBeInTheDocument();
    expect(within(tree).getByText("HTTP 200 · Failed")).toBeInTheDocument();
    expect(within(tree).getByRole("alert")).toHaveTextContent(
      "Dynamic variable “token” expected a JSON response from Broken.",
    );
    expect(server.received.slice(before).map((received) => received.url)).toEqual(["/broken"]);
    await waitFor(() => expect(history.map((entry) => entry.documentId)).toEqual(["broken"]));
    expect(caches.at(-1)?.["v-token:none"]).toMatchObject({ status: "error" });
  });
});

describe("resolving one variable from the variables view", () => {
  it("sends its source again despite a young cached value, and keeps a failed run's cache entries", async () => {
    const store = new MemoryContentStore();
    const caches: DynamicCache[] = [];
    const history: HistoryExecution[] = [];
    const cached = { ...token("login"), refresh: "cache" as const, cacheTtlSeconds: 600 };
    const documents: SourceDocument[] = [
      { id: "login", name: "Login", kind: "http", request: { ...createRequest(), url: `${server.origin}/token` } },
      { id: "broken", name: "Broken", kind: "http", request: { ...createRequest(), url: `${server.origin}/broken` } },
    ];
    const resolverFor = (variable: DynamicVariable, persistentCache: DynamicCache) =>
      singleVariableResolver(() => ({
        workspaceId: "w",
        workspaceName: "Team",
        config: { headers: [], auth: [] },
        environmentId: null,
        documents,
        variablesInScope: () => [variable],
        persistentCache,
        sessionCache: new Map(),
        services: {
          httpTransport: loopbackTransport(store),
          responseContent: { ...store, query: () => Promise.reject(new Error("small")) },
        },
        history: {
          append: async (_workspace, entry) => {
            history.push(entry);
            return `entry-${history.length}`;
          },
        },
        onCacheChange: (cache) => caches.push(cache),
        onHistoryError: () => {},
      }));
    const young = {
      "v-token:none": {
        status: "success",
        value: "old",
        resolvedAt: new Date().toISOString(),
        durationMs: 1,
        environmentId: null,
        fingerprint: JSON.stringify(cached),
      },
    };
    const before = server.received.length;
    const steps = await resolverFor(cached, young)(cached, () => {});
    expect(steps.map((step) => [step.variableName, step.state, step.historyEntryId])).toEqual([
      ["token", "resolved", "entry-1"],
    ]);
    expect(server.received.slice(before).map((received) => received.url)).toEqual(["/token"]);
    expect(caches.at(-1)?.["v-token:none"]).toMatchObject({ value: "t-42" });

    const broken = token("broken");
    await expect(resolverFor(broken, {})(broken, () => {})).rejects.toThrow(
      "Dynamic variable “token” expected a JSON response from Broken.",
    );
    expect(caches.at(-1)?.["v-token:none"]).toMatchObject({ status: "error" });
  });
});

describe("DynamicDependencyTree", () => {
  const step = (patch: Partial<DependencyStep>): DependencyStep => ({
    id: "0",
    documentId: "login",
    name: "Login",
    variableId: "v-token",
    variableName: "token",
    state: "resolved",
    expression: "$.token",
    language: "jsonpath",
    ...patch,
  });

  it("nests children under Requires, opens executions, requests and variables, and words a cycle", async () => {
    const user = userEvent.setup({ delay: null });
    const opened: string[] = [];
    render(
      <DynamicDependencyTree
        steps={[
          step({ state: "blocked", error: "Dynamic variable dependency cycle: Login — {{token}} → Login" }),
          step({ id: "1", parentId: "0", state: "cycle", error: "Dynamic variable dependency cycle: x" }),
          step({ id: "2", documentId: "who", name: "Who", variableName: "user", status: 201, historyEntryId: "h-1" }),
        ]}
        onOpenHistory={(id) => opened.push(`history ${id}`)}
        onOpenRequest={(id) => opened.push(`request ${id}`)}
        onOpenVariable={(id) => opened.push(`variable ${id}`)}
      />,
    );
    expect(screen.getByText("Dependencies")).toBeInTheDocument();
    const requires = screen.getByText("Requires").parentElement!;
    expect(within(requires).getByText("Cycle")).toBeInTheDocument();
    expect(
      screen.getAllByText("Circular dependency: this request is already required earlier in the chain."),
    ).toHaveLength(2);
    expect(screen.getByText("HTTP 201 · Resolved")).toBeInTheDocument();
    await user.click(screen.getAllByRole("button", { name: "Login" })[0]!);
    await user.click(screen.getByRole("button", { name: "Who" }));
    await user.click(screen.getByRole("button", { name: "Open execution of Who" }));
    await user.click(screen.getByRole("button", { name: "{{user}}" }));
    expect(opened).toEqual(["request login", "history h-1", "history h-1", "variable v-token"]);
  });

  it("says when there are no dependencies", () => {
    render(<DynamicDependencyTree steps={[]} rootName="Orders" />);
    expect(screen.getByText("No dependencies.")).toBeInTheDocument();
    expect(screen.getByText("Orders · Dependencies")).toBeInTheDocument();
  });
});
