// The workers of a large read run the page's own reader; here each one answers on a later task
// of this page, as a module worker answers on its own thread.
import * as YAML from "yaml";
import { beforeAll, describe, expect, it } from "vitest";
import { fixtureProject } from "./__fixtures__/project";
import { MANIFEST_FILE_NAME, ProjectFileError, readProject, writeProjectFiles } from "./layout";
import {
  PARALLEL_READ_BATCH,
  PARALLEL_READ_MINIMUM,
  readInParallel,
  type ReadWorker,
  type ReadWorkerFactory,
} from "./parallel-read";
import { answerReadRequest, INVALID_YAML, type ReadRequest } from "./strict-yaml";
import { validateProject } from "./validate";
import { loadYaml } from "./yaml";

beforeAll(() => loadYaml());

type Behaviour = "answers" | "fails" | "answers another request" | "answers what cannot be received";

/** Workers that run the strict reader on a later task, or fail as a worker that cannot start does. */
function workers(behaviour: (index: number) => Behaviour = () => "answers") {
  const started: ReadRequest[] = [];
  // The most requests any one worker held unanswered at once.
  let mostHeld = 0;
  let count = 0;
  const factory: ReadWorkerFactory = () => {
    const index = count++;
    let held = 0;
    const listeners = {
      message: [] as Array<(event: Event) => void>,
      messageerror: [] as Array<(event: Event) => void>,
      error: [] as Array<(event: Event) => void>,
    };
    const worker: ReadWorker = {
      postMessage(message) {
        const request = message as ReadRequest;
        started.push(request);
        held += 1;
        mostHeld = Math.max(mostHeld, held);
        setTimeout(() => {
          held -= 1;
          const mode = behaviour(index);
          if (mode === "fails") for (const listener of listeners.error) listener(new Event("error"));
          else if (mode === "answers what cannot be received")
            for (const listener of listeners.messageerror) listener(new MessageEvent("messageerror"));
          else {
            const reply = answerReadRequest(YAML, request);
            if (mode === "answers another request") reply.requestId += 100;
            for (const listener of listeners.message) listener(new MessageEvent("message", { data: reply }));
          }
        }, 0);
      },
      terminate() {},
      addEventListener(type, listener) {
        listeners[type].push(listener);
      },
    };
    return worker;
  };
  return { factory, started, workers: () => count, mostHeld: () => mostHeld };
}

/** The fixture's files with enough requests beside them to be read by workers. */
function largeProject(): Record<string, string> {
  const fixture = fixtureProject();
  const requests = Array.from({ length: PARALLEL_READ_MINIMUM + 200 }, (_, i) => ({
    id: `scale-${i}`,
    name: `Request ${i}`,
    kind: "http" as const,
    method: "GET",
    url: `https://api.test/${i % 7}`,
  }));
  return writeProjectFiles(validateProject({ ...fixture, resources: [...fixture.resources, ...requests] }));
}

const texts = (files: Record<string, string>) =>
  Object.entries(files).flatMap(([path, text]) =>
    path !== MANIFEST_FILE_NAME && path.endsWith(".yaml") ? [text] : [],
  );

describe("a large project read on several cores", () => {
  it("reads as the page alone reads it, whatever the workers do", async () => {
    const files = largeProject();
    const id = fixtureProject().workspace.id;
    const alone = readProject(id, files);
    for (const behaviour of [
      () => "answers" as const,
      (index: number) => (index === 1 ? "fails" : "answers"),
      (index: number) => (index === 0 ? "answers another request" : "answers"),
      () => "fails" as const,
    ]) {
      const { factory, started, workers: count, mostHeld } = workers(behaviour);
      const read = await readInParallel(texts(files), factory, 4);
      expect(count()).toBe(2);
      // Each worker is handed its share a batch at a time, with at most the next one waiting.
      expect(Math.max(...started.map((r) => r.texts.length))).toBeLessThanOrEqual(PARALLEL_READ_BATCH);
      expect(mostHeld()).toBeLessThanOrEqual(2);
      expect(readProject(id, files, read)).toEqual(alone);
    }
  });

  it("takes an answer that cannot be received as no answer, without waiting for the timeout", async () => {
    const { factory, workers: count } = workers(() => "answers what cannot be received");
    // Without a word from the workers the read would wait for their timeout, longer than a test.
    const read = await readInParallel(texts(largeProject()), factory, 4);
    expect(count()).toBe(2);
    expect(read.size).toBe(0);
  });

  it("leaves a file the strict read refuses to the page, which names it", async () => {
    const files = { ...largeProject(), "documents/broken.yaml": "yorl: 1\nid: a\nid: b\n" };
    const { factory } = workers();
    const read = await readInParallel(texts(files), factory, 2);
    expect(read.has("yorl: 1\nid: a\nid: b\n")).toBe(false);
    let failure: unknown;
    try {
      readProject(fixtureProject().workspace.id, files, read);
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(ProjectFileError);
    expect((failure as ProjectFileError).path).toBe("documents/broken.yaml");
    expect((failure as Error).message).toMatch(new RegExp(`^${INVALID_YAML}: `));
  });

  it("starts no worker for a small project, nor where there are none", async () => {
    const { factory, workers: count } = workers();
    expect((await readInParallel(texts(largeProject()).slice(0, PARALLEL_READ_MINIMUM - 1), factory, 4)).size).toBe(0);
    expect(count()).toBe(0);
    expect((await readInParallel(texts(largeProject()), undefined, 4)).size).toBe(0);
  });
});
