// The project-file reader's worker: reads the texts it is sent with the page's strict reader.
import * as YAML from "yaml";
import { answerReadRequest, type ReadRequest } from "./strict-yaml";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (event) => {
  const message = event.data as Partial<ReadRequest> | null;
  if (typeof message?.requestId !== "number" || !Array.isArray(message.texts)) return;
  const texts = message.texts.map((text) => String(text));
  scope.postMessage(answerReadRequest(YAML, { requestId: message.requestId, texts }));
};
