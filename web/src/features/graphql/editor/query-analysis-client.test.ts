import { buildSchema } from "graphql";
import { QueryAnalysisState, type QueryRequestMessage } from "../analysis-protocol";
import type { SchemaWorker } from "../analysis-client";
import { QueryAnalysisClient } from "./query-analysis-client";

/** A worker running the worker's own query state a turn later, as a real one answers asynchronously. */
class InProcessWorker extends EventTarget implements SchemaWorker {
  readonly state = new QueryAnalysisState();
  readonly received: QueryRequestMessage[] = [];
  terminated = false;

  postMessage(message: unknown): void {
    const request = message as QueryRequestMessage;
    this.received.push(request);
    setTimeout(() => {
      if (this.terminated) return;
      const reply = this.state.receive(request);
      if (reply) this.dispatchEvent(new MessageEvent("message", { data: reply }));
    }, 2);
  }

  terminate(): void {
    this.terminated = true;
  }
}

const schema = buildSchema("type Query { hello: String, help: Int }");

describe("QueryAnalysisClient", () => {
  it("sends the schema once to its worker and then only the queries", async () => {
    const workers: InProcessWorker[] = [];
    const client = new QueryAnalysisClient(() => {
      const worker = new InProcessWorker();
      workers.push(worker);
      return worker;
    });
    client.setSchema(schema);
    const completion = await client.complete("{ he", 4, false);
    expect(completion?.options.map((o) => o.label)).toEqual(expect.arrayContaining(["hello", "help"]));
    expect(await client.diagnostics("{ nope }")).toMatchObject([{ severity: "error", line: 1, column: 3 }]);
    expect(workers).toHaveLength(1);
    expect(workers[0]!.received.map((m) => m.kind)).toEqual(["query-schema", "query-completion", "query-diagnostics"]);

    client.setSchema(null);
    expect(await client.complete("{ he", 4, false)).toBeNull();
    client.dispose();
    expect(workers[0]!.terminated).toBe(true);
  });

  it("fails what a broken worker owed and starts a fresh one with the schema for the next question", async () => {
    const workers: InProcessWorker[] = [];
    const client = new QueryAnalysisClient(() => {
      const worker = new InProcessWorker();
      workers.push(worker);
      return worker;
    });
    client.setSchema(schema);
    const owed = client.diagnostics("{ hello }");
    workers[0]!.dispatchEvent(new ErrorEvent("error", { message: "worker crashed" }));
    await expect(owed).rejects.toThrow("worker crashed");
    expect(workers[0]!.terminated).toBe(true);
    expect(await client.diagnostics("{ hello }")).toEqual([]);
    expect(workers).toHaveLength(2);
    expect(workers[1]!.received[0]).toMatchObject({ kind: "query-schema" });
  });

  it("answers on the page where no worker can be made", async () => {
    const client = new QueryAnalysisClient(() => null);
    client.setSchema(schema);
    expect((await client.complete("{ hel", 5, false))?.options.map((o) => o.label)).toContain("hello");
    expect(client.usesWorker).toBe(false);
  });
});
