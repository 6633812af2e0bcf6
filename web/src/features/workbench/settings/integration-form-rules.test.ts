import { describe, expect, it, vi } from "vitest";
import { createDefaultAuth } from "@/model/auth-defaults";
import {
  canSaveIntegration,
  headerEditorRows,
  headersFromEditorRows,
  saveIntegrationEdits,
  savedAuthentication,
  type CredentialSlots,
  type IntegrationEdits,
} from "./integration-form-rules";
import type { IntegrationResource } from "./settings-rules";

const JAEGER: IntegrationResource = {
  kind: "integration",
  id: "j1",
  name: "Jaeger",
  provider: "jaeger",
  enabled: true,
  configVersion: 1,
  config: { endpoint: "http://127.0.0.1:16686", auth: "bearer", extra: 3 },
  credentials: {},
};

/** Slots over a map, refusing the way a secure store refuses when told to. */
function slots(initial: Record<string, string>, refuse: { set?: boolean } = {}) {
  const values = new Map(Object.entries(initial));
  const store: CredentialSlots = {
    getCredential: vi.fn(async (slot: string) => values.get(slot) ?? null),
    setCredential: vi.fn(async (slot: string, value: string) => {
      if (refuse.set) throw new Error("Secure storage is locked.");
      values.set(slot, value);
    }),
    deleteCredential: vi.fn(async (slot: string) => {
      values.delete(slot);
    }),
  };
  return { store, values };
}

const bearer = { ...createDefaultAuth(), type: "bearer" as const, bearer: { token: "new-token", prefix: "Bearer" } };
const EDITS: IntegrationEdits = {
  name: "  Production traces ",
  endpoint: " https://jaeger.example.com/ ",
  tracing: { propagation: "b3", requestHeaders: [], responseHeaders: [] },
  auth: bearer,
};

describe("saving an integration", () => {
  it("stores the whole authentication in slot auth and hands over the trimmed edits with auth request", async () => {
    const { store, values } = slots({});
    const onSave = vi.fn(async (_integration: IntegrationResource) => {
      // The page checks which slots hold a secret, so the slot is written before it looks.
      expect(values.get("auth")).toBe(JSON.stringify(bearer));
    });
    await saveIntegrationEdits(JAEGER, EDITS, store, onSave);
    expect(onSave).toHaveBeenCalledWith({
      ...JAEGER,
      name: "Production traces",
      config: { endpoint: "https://jaeger.example.com/", auth: "request", extra: 3 },
      tracing: EDITS.tracing,
    });
  });

  it.each<[string, Record<string, string>, Record<string, string>]>([
    [
      "gives the slot its earlier value back",
      { auth: '{"type":"none"}', apiToken: "t" },
      { auth: '{"type":"none"}', apiToken: "t" },
    ],
    ["empties a slot that held nothing", { apiToken: "t" }, { apiToken: "t" }],
  ])("when the page refuses the save it %s", async (_case, before, after) => {
    const { store, values } = slots(before);
    const refusal = new Error("invalid_config");
    await expect(saveIntegrationEdits(JAEGER, EDITS, store, async () => Promise.reject(refusal))).rejects.toBe(refusal);
    expect(Object.fromEntries(values)).toEqual(after);
  });

  it("asks nothing of the page when the secure store refuses the write", async () => {
    const { store } = slots({}, { set: true });
    const onSave = vi.fn(async () => undefined);
    await expect(saveIntegrationEdits(JAEGER, EDITS, store, onSave)).rejects.toThrow("Secure storage is locked.");
    expect(onSave).not.toHaveBeenCalled();
  });

  it.each([
    [{ loaded: true, saving: false, name: "Jaeger", endpoint: "http://x" }, true],
    [{ loaded: false, saving: false, name: "Jaeger", endpoint: "http://x" }, false],
    [{ loaded: true, saving: true, name: "Jaeger", endpoint: "http://x" }, false],
    [{ loaded: true, saving: false, name: "   ", endpoint: "http://x" }, false],
    [{ loaded: true, saving: false, name: "Jaeger", endpoint: "  " }, false],
  ])("with %j Save is enabled: %s", (form, enabled) => {
    expect(canSaveIntegration(form)).toBe(enabled);
  });
});

describe("reading the saved authentication", () => {
  const none = createDefaultAuth();
  it("reads slot auth for auth request and the api token for bearer", async () => {
    const stored = { type: "basic", basic: { username: "ops", password: "pw" } };
    const { store } = slots({ auth: JSON.stringify(stored), apiToken: "tok" });
    await expect(savedAuthentication("request", store.getCredential, none)).resolves.toMatchObject(stored);
    await expect(savedAuthentication("bearer", store.getCredential, none)).resolves.toMatchObject({
      type: "bearer",
      bearer: { token: "tok", prefix: "Bearer" },
    });
    await expect(savedAuthentication("bearer", slots({}).store.getCredential, none)).resolves.toMatchObject({
      bearer: { token: "" },
    });
    await expect(savedAuthentication("none", store.getCredential, none)).resolves.toBeUndefined();
    expect(store.getCredential).toHaveBeenCalledTimes(2);
  });

  it("keeps an edit already made and fails on a stored text that is not JSON", async () => {
    const { store } = slots({ auth: '{"type":"basic"}', apiToken: "tok" });
    await expect(savedAuthentication("request", store.getCredential, bearer)).resolves.toBeUndefined();
    await expect(savedAuthentication("request", slots({ auth: "{oops" }).store.getCredential, none)).rejects.toThrow();
  });
});

describe("custom header rows", () => {
  it("drops rows emptied of name and value and keeps a row with only a value", () => {
    const rows = headerEditorRows("requestHeaders", [{ name: "x-trace", value: "{{$traceId}}", enabled: true }]);
    expect(rows.map((row) => row.id)).toEqual(["requestHeaders-0", "requestHeaders-1"]);
    const edited = [
      { ...rows[0]!, key: "", value: "" },
      { ...rows[1]!, value: "only a value", enabled: false },
    ];
    expect(headersFromEditorRows(edited)).toEqual([{ name: "", value: "only a value", enabled: false }]);
  });
});
