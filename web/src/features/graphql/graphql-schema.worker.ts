// The GraphQL worker: one message handler that normalises the schema it is sent, and answers the
// query editor's analysis against the schema the editor last sent.
import {
  answerSchemaRequest,
  QueryAnalysisState,
  type QueryRequestMessage,
  type SchemaRequestMessage,
} from "./analysis-protocol";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown): void;
};

const queries = new QueryAnalysisState();

scope.onmessage = (event) => {
  const message = event.data as { kind?: unknown; requestId?: unknown } | null;
  if (message?.kind === "normalize-schema") {
    if (typeof message.requestId !== "number") return;
    const request = message as Partial<SchemaRequestMessage>;
    scope.postMessage(
      answerSchemaRequest({
        kind: "normalize-schema",
        requestId: message.requestId,
        source: String(request.source ?? ""),
      }),
    );
    return;
  }
  if (typeof message?.kind !== "string" || !message.kind.startsWith("query-")) return;
  const reply = queries.receive(message as QueryRequestMessage);
  if (reply) scope.postMessage(reply);
};
