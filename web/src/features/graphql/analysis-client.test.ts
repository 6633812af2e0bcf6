import { answerSchemaRequest, type SchemaRequestMessage } from "./analysis-protocol";
import { SchemaAnalysisClient, type SchemaWorker } from "./analysis-client";

/** A worker that runs the worker's own handler a turn later, as a real one answers asynchronously. */
class InProcessWorker extends EventTarget implements SchemaWorker {
  terminated = false;
  replies: Array<(message: SchemaRequestMessage) => unknown> = [];

  postMessage(message: unknown): void {
    setTimeout(() => {
      if (this.terminated) return;
      const request = message as SchemaRequestMessage;
      const reply = this.replies.shift()?.(request) ?? answerSchemaRequest(request);
      this.dispatchEvent(new MessageEvent("message", { data: reply }));
    }, 5);
  }

  terminate(): void {
    this.terminated = true;
  }
}

const SDL = "type Query { a: String }";

describe("SchemaAnalysisClient", () => {
  it("normalises in a worker, which it terminates after the answer", async () => {
    const workers: InProcessWorker[] = [];
    const client = new SchemaAnalysisClient(() => {
      const worker = new InProcessWorker();
      workers.push(worker);
      return worker;
    });
    const result = await client.analyze(SDL);
    expect(result.normalizedSdl).toBe("type Query {\n  a: String\n}");
    expect(result.profile).toMatchObject({
      sourceBytes: SDL.length,
      normalizedSdlBytes: result.normalizedSdl.length,
      worker: true,
    });
    expect(result.profile.roundTripMs).toBeGreaterThanOrEqual(result.profile.durationMs);
    expect(workers.map((worker) => worker.terminated)).toEqual([true]);
  });

  it("a second analysis cancels the first, and a reply for another request is ignored", async () => {
    const workers: InProcessWorker[] = [];
    const client = new SchemaAnalysisClient(() => {
      const worker = new InProcessWorker();
      // The first reply answers a request the client never made; the real one follows.
      worker.replies.push((request) => {
        setTimeout(() => worker.dispatchEvent(new MessageEvent("message", { data: answerSchemaRequest(request) })), 5);
        return { kind: "schema-analysis-error", requestId: request.requestId + 100, message: "stale" };
      });
      workers.push(worker);
      return worker;
    });
    const first = client.analyze(SDL);
    const second = client.analyze("type Query { b: Int }");
    await expect(first).rejects.toMatchObject({
      name: "AbortError",
      message: "GraphQL schema analysis was cancelled.",
    });
    expect((await second).normalizedSdl).toContain("b: Int");
    expect(workers.map((worker) => worker.terminated)).toEqual([true, true]);
  });

  it("answers the worker's failure message, an error event, and an abort", async () => {
    const failing = new SchemaAnalysisClient(() => new InProcessWorker());
    await expect(failing.analyze("type {")).rejects.toThrow(/Syntax Error/);

    const broken = new InProcessWorker();
    broken.postMessage = () => setTimeout(() => broken.dispatchEvent(new Event("error")), 1);
    await expect(new SchemaAnalysisClient(() => broken).analyze(SDL)).rejects.toThrow(
      "GraphQL schema analysis worker failed.",
    );
    expect(broken.terminated).toBe(true);

    const controller = new AbortController();
    const pending = new SchemaAnalysisClient(() => new InProcessWorker()).analyze(SDL, controller.signal);
    controller.abort();
    await expect(pending).rejects.toThrow("GraphQL schema analysis was cancelled.");
    await expect(new SchemaAnalysisClient().analyze(SDL, controller.signal)).rejects.toThrow(
      "GraphQL schema analysis was cancelled.",
    );
  });

  it("without workers the page does the work, and a cancel in the same turn still wins", async () => {
    const client = new SchemaAnalysisClient();
    const result = await client.analyze(SDL);
    expect(result.profile.worker).toBe(false);
    expect(result.profile.roundTripMs).toBe(result.profile.durationMs);
    const cancelled = client.analyze(SDL);
    client.cancel();
    await expect(cancelled).rejects.toThrow("GraphQL schema analysis was cancelled.");
    expect((await new SchemaAnalysisClient(() => null).analyze(SDL)).profile.worker).toBe(false);
  });
});
