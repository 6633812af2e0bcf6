import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createWorkspace, type Workspace } from "@/model/workspace";
import { useWorkspaceConfiguration } from "./use-workspace-configuration";

const registry = {
  integration: (provider: string) =>
    ({ traces: { capabilities: ["traces"] }, metrics: { capabilities: ["metrics"] } })[provider] as never,
};

function withIntegrations(w: Workspace): Workspace {
  return {
    ...w,
    extraResources: [
      { kind: "integration", id: "t", provider: "traces" },
      { kind: "integration", id: "m", provider: "metrics" },
      { kind: "integration", id: "u", provider: "unknown" },
    ] as never,
  };
}

describe("workspace configuration", () => {
  it("lists the integrations that provide traces, and stays the same value until an input changes", () => {
    const base = withIntegrations(createWorkspace("W", "w"));
    const { result, rerender } = renderHook(({ w }) => useWorkspaceConfiguration(w, registry), {
      initialProps: { w: base },
    });
    const first = result.current!;
    expect(first.integrations.map((r) => r.id)).toEqual(["t"]);
    expect(first.headers).toEqual(base.requestConfig.headers);
    rerender({ w: { ...base, name: "Renamed", ui: { ...base.ui, sidebarOpen: !base.ui.sidebarOpen } } });
    expect(result.current).toBe(first);
    rerender({ w: { ...base, requestConfig: { ...base.requestConfig, tracePropagation: "w3c" } } });
    expect(result.current).not.toBe(first);
    expect(result.current!.tracePropagation).toBe("w3c");
  });
});
