import { createRequest, type Request } from "@/model/workspace";

/** The draft that stand-alone authentication forms build on. */
export const SAMPLE_REQUEST: Readonly<Request> = Object.freeze({
  ...createRequest(),
  url: "https://api.example.com/users/1",
});
