import { describe, expect, it } from "vitest";
import { buildExtensionRegistry } from "@/features/extensions";
import { JAEGER_EXTENSION, JAEGER_LOGO, jaegerTraceUrl } from "./jaeger-extension";

const ID = "4bf92f3577b34da6a3ce929d0e0e4736";

describe("the Jaeger trace link", () => {
  it.each([
    ["http://127.0.0.1:16686", `http://127.0.0.1:16686/trace/${ID}`],
    ["https://jaeger.example.com/ui/", `https://jaeger.example.com/ui/trace/${ID}`],
    ["https://jaeger.example.com/ui/?tenant=a/#top", `https://jaeger.example.com/ui/trace/${ID}`],
    ["https://jaeger.example.com/ui//", `https://jaeger.example.com/ui//trace/${ID}`],
    ["https://jaeger.example.com#frag", `https://jaeger.example.com/trace/${ID}`],
  ])("for %s is %s", (endpoint, link) => {
    expect(jaegerTraceUrl({ endpoint }, ID)).toBe(link);
  });

  it("encodes the trace id as a URI component", () => {
    expect(jaegerTraceUrl({ endpoint: "http://j" }, "a/b?c")).toBe("http://j/trace/a%2Fb%3Fc");
  });
});

describe("the Jaeger presentation", () => {
  it("registers the provider with its settings form, slots and first configuration", () => {
    const registry = buildExtensionRegistry([JAEGER_EXTENSION], { httpTransport: null, responseContent: null });
    const jaeger = registry.integration("jaeger");
    expect(jaeger).toMatchObject({
      label: "Jaeger",
      description: "Explore distributed traces, service timings and span attributes.",
      capabilities: ["traces"],
      icon: JAEGER_LOGO,
      initialConfig: { endpoint: "http://127.0.0.1:16686", auth: "none" },
      credentialKeys: ["apiToken", "auth"],
      moduleId: "yorl.jaeger",
    });
    expect(typeof jaeger?.Settings).toBe("function");
    expect(JAEGER_LOGO.startsWith("data:image/svg+xml")).toBe(true);
  });
});
