// The schema-analysis worker: one message handler that normalises the schema it is sent.
import { answerSchemaRequest, type SchemaRequestMessage } from "./analysis-protocol";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (event) => {
  const message = event.data as Partial<SchemaRequestMessage> | null;
  if (message?.kind !== "normalize-schema" || typeof message.requestId !== "number") return;
  scope.postMessage(
    answerSchemaRequest({
      kind: "normalize-schema",
      requestId: message.requestId,
      source: String(message.source ?? ""),
    }),
  );
};
