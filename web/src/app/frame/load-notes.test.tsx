import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Lifecycle } from "@/services";
import { previewHost, savedRequest, workspaceWith } from "@/features/persistence/testing";
import { GLOBAL_VARIABLES_NOT_UNIQUE } from "@/features/workspaces/global-variables";
import { RECORD_DAMAGED } from "@/features/workspaces/stored-records";
import { useWorkbenchStoreOf } from "@/features/workbench/use-workbench-store";
import { LoadNotes } from "./load-notes";

const lifecycle: Lifecycle = { exit: async () => {}, onCloseRequested: async () => () => {} };

const plain = (id: string, name: string) => ({ id, name, enabled: true, sensitive: false, kind: "static", value: "" });

/** The workbench's store over a preview host, with the notes as the frame shows them. */
function Harness({
  manager,
  reportError,
}: {
  manager: ReturnType<ReturnType<typeof previewHost>["manager"]>["manager"];
  reportError(message: string): void;
}) {
  const workbench = useWorkbenchStoreOf(manager, lifecycle);
  if (!workbench.store) return <p>loading</p>;
  return (
    <>
      <p data-testid="workspaces">{workbench.store.workspaces.map((w) => w.name).join(",")}</p>
      <LoadNotes
        store={workbench.store}
        resetRecord={workbench.resetRecord}
        dismissWarning={workbench.dismissWarning}
        reportError={reportError}
      />
    </>
  );
}

describe("the notes of what the load set aside", () => {
  it("names each record with its sentence beside the loaded workbench, and a reset removes the record and its note", async () => {
    const host = previewHost();
    const first = host.manager();
    const loaded = await first.manager.load();
    await first.manager.save({
      ...loaded,
      workspaces: [workspaceWith("team", "Team", [savedRequest("One", "https://one.test/")])],
      activeWorkspaceId: "team",
    });
    const backend = host.backend();
    await backend.writeGlobal([
      { table: "workspace_local_state", id: "variables", value: [plain("a", "x"), plain("b", "x ")] },
    ]);
    await backend.writeLocal("team", [{ table: "workspace_local_state", id: "state", value: "garbage" }]);

    const reportError = vi.fn();
    render(<Harness manager={host.manager().manager} reportError={reportError} />);
    await screen.findByText("Global variables");
    expect(screen.getByTestId("workspaces")).toHaveTextContent("Team");
    const notes = screen.getByRole("region", { name: "Stored data that could not be read" });
    const globals = notes.querySelector<HTMLElement>(
      '[data-set-aside-record="__global__/workspace_local_state/variables"]',
    )!;
    expect(within(globals).getByRole("alert")).toHaveTextContent(GLOBAL_VARIABLES_NOT_UNIQUE);
    const layout = notes.querySelector<HTMLElement>('[data-set-aside-record="team/workspace_local_state/state"]')!;
    expect(layout).toHaveTextContent("Open tabs and layout of “Team”");
    expect(within(layout).getByRole("alert")).toHaveTextContent(RECORD_DAMAGED);

    fireEvent.click(screen.getByRole("button", { name: "Reset Global variables" }));
    await waitFor(() => expect(screen.queryByText("Global variables")).toBeNull());
    expect((await host.backend().load()).global.some((r) => r.id === "variables")).toBe(false);
    expect(screen.getByText("Open tabs and layout of “Team”")).toBeInTheDocument();
    expect(reportError).not.toHaveBeenCalled();
  });

  it("keeps a note whose reset failed, and tells the failure", async () => {
    const host = previewHost();
    await host.manager().manager.load();
    await host.backend().writeGlobal([{ table: "workspace_local_state", id: "variables", value: "garbage" }]);
    const { manager, backend } = host.manager();
    vi.spyOn(backend, "writeGlobal").mockRejectedValue(new Error("Persistence is unavailable"));
    const reportError = vi.fn();
    render(<Harness manager={manager} reportError={reportError} />);
    fireEvent.click(await screen.findByRole("button", { name: "Reset Global variables" }));
    await waitFor(() => expect(reportError).toHaveBeenCalledWith("Persistence is unavailable"));
    await act(async () => {});
    expect(screen.getByText("Global variables")).toBeInTheDocument();
  });
});
