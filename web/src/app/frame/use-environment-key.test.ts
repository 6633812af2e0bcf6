import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createWorkspace, type Workspace } from "@/model/workspace";
import { useEnvironmentKey } from "./use-environment-key";

describe("environment key", () => {
  it("renews the environment key with the workspace, its active environment or its environment list", () => {
    const base = createWorkspace("W", "w");
    const { result, rerender } = renderHook(({ w }) => useEnvironmentKey(w), { initialProps: { w: base } });
    const keys = [result.current];
    rerender({ w: { ...base, name: "Renamed" } });
    expect(result.current).toBe(keys[0]);
    const cases: Workspace[] = [
      { ...base, activeEnvironmentId: "dev" },
      { ...base, activeEnvironmentId: "dev", environments: [{ id: "dev", name: "Dev", variables: [] }] },
      { ...createWorkspace("Other", "o") },
    ];
    for (const w of cases) {
      rerender({ w });
      expect(keys).not.toContain(result.current);
      keys.push(result.current);
      rerender({ w });
      expect(result.current).toBe(keys.at(-1));
    }
  });
});
