import { createRequest, type Request } from "./workspace";

/**
 * The draft that requests of no document build on: stand-alone authentication forms, a schema's
 * introspection and a trace lookup's connection.
 */
export const SAMPLE_REQUEST: Readonly<Request> = Object.freeze({
  ...createRequest(),
  url: "https://api.example.com/users/1",
});
