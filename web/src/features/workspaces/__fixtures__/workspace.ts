import {
  cloneWithFiles,
  createHttpDocument,
  type Environment,
  type Request,
  type RequestDocument,
} from "@/model/workspace";

export function savedRequestDocument(id: string, name: string, edit: (request: Request) => void): RequestDocument {
  const document = createHttpDocument();
  edit(document.request);
  return { ...document, id, name, saved: true, savedRequest: cloneWithFiles(document.request) };
}

export function createEnvironmentFixture(): Environment {
  return {
    id: "env-1",
    name: "Dev",
    variables: [
      { id: "e-1", name: "host", enabled: true, sensitive: false, kind: "static", value: "127.0.0.1" },
      {
        id: "e-2",
        name: "password",
        enabled: true,
        sensitive: true,
        kind: "static",
        value: "env-secret",
        loaded: true,
      },
    ],
  };
}
