import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Lifecycle } from "@/services";
import { desktopHost, previewHost, savedRequest, workspaceWith } from "@/features/persistence/testing";
import type { PersistenceManager } from "@/features/persistence";
import { DRAFT_FILE_GONE, DRAFT_FILE_GONE_OPEN } from "@/features/workspaces";
import type { Workspace } from "@/model/workspace";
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
  edit,
}: {
  manager: PersistenceManager;
  reportError(message: string): void;
  /** Receives a way to change a workspace as the workbench's editors do. */
  edit?(update: (id: string, change: (workspace: Workspace) => Workspace) => void): void;
}) {
  const workbench = useWorkbenchStoreOf(manager, lifecycle);
  edit?.(workbench.updateWorkspace);
  if (!workbench.store) return <p>loading</p>;
  return (
    <>
      <p data-testid="workspaces">{workbench.store.workspaces.map((w) => w.name).join(",")}</p>
      <p data-testid="documents">
        {workbench.store.workspaces.flatMap((w) => w.documents.map((d) => d.name)).join(",")}
      </p>
      <LoadNotes
        store={workbench.store}
        resetRecord={workbench.resetRecord}
        keepEdits={workbench.keepEdits}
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

  /** A team workspace on a desktop host with "One" saved in folder "Api". */
  async function teamWithOne() {
    const host = desktopHost();
    const first = host.manager().manager;
    const loaded = await first.load();
    const one = { ...savedRequest("One", "https://one.test/a"), folderId: "f-api" };
    await first.save({
      ...loaded,
      activeWorkspaceId: "team",
      workspaces: [
        { ...workspaceWith("team", "Team", [one]), extraResources: [{ id: "f-api", name: "Api", kind: "folder" }] },
      ],
    });
    const path = Object.keys(host.native.projects.get("team")!).find((p) => p.includes(one.id))!;
    return { host, one, path };
  }

  const typed = (id: string, url: string) => (workspace: Workspace) => ({
    ...workspace,
    documents: workspace.documents.map((d) =>
      d.id === id && d.kind === "http" ? { ...d, request: { ...d.request, url } } : d,
    ),
  });

  it("a file deleted under unsaved edits while open is named with when it went, no save fails, and the edits kept make a new file in its folder", async () => {
    const { host, one, path } = await teamWithOne();
    const reportError = vi.fn();
    let update: ((id: string, change: (workspace: Workspace) => Workspace) => void) | undefined;
    render(<Harness manager={host.manager().manager} reportError={reportError} edit={(u) => (update = u)} />);
    await waitFor(() => expect(screen.getByTestId("documents")).toHaveTextContent("One"));
    act(() => update!("team", typed(one.id, "https://one.test/typed")));

    await host.native.write("team", path, null);
    host.native.notify("team", [path]);
    const note = await screen.findByText("Unsaved changes of “One” in “Team”");
    const row = note.closest<HTMLElement>("[data-set-aside-record]")!;
    expect(within(row).getByRole("alert")).toHaveTextContent(DRAFT_FILE_GONE_OPEN);
    expect(screen.getByTestId("documents")).not.toHaveTextContent("One");
    expect(within(row).getByRole("button", { name: "Discard Unsaved changes of “One” in “Team”" })).toBeInTheDocument();

    fireEvent.click(
      within(row).getByRole("button", { name: "Keep Unsaved changes of “One” in “Team” as a new document" }),
    );
    await waitFor(() => expect(screen.queryByText("Unsaved changes of “One” in “Team”")).toBeNull());
    expect(screen.getByTestId("documents")).toHaveTextContent("One");
    const files = host.native.projects.get("team")!;
    const kept = Object.keys(files).filter(
      (p) => p.startsWith("documents/Api/") && p.endsWith(".yaml") && !p.includes(".yorl-folder"),
    );
    expect(kept).toHaveLength(1);
    expect(files[kept[0]!]!.content).toContain("https://one.test/typed");
    expect(reportError).not.toHaveBeenCalled();
  });

  it("a file deleted under unsaved edits while closed is named at the next start, and discarding the edits removes them", async () => {
    const { host, one, path } = await teamWithOne();
    const first = host.manager().manager;
    const loaded = await first.load();
    await first.save({
      ...loaded,
      workspaces: loaded.workspaces.map((w) => (w.id === "team" ? typed(one.id, "https://one.test/x")(w) : w)),
    });
    await host.native.write("team", path, null);

    const reportError = vi.fn();
    render(<Harness manager={host.manager().manager} reportError={reportError} />);
    const note = await screen.findByText("Unsaved changes of “One” in “Team”");
    const row = note.closest<HTMLElement>("[data-set-aside-record]")!;
    expect(within(row).getByRole("alert")).toHaveTextContent(DRAFT_FILE_GONE);
    fireEvent.click(within(row).getByRole("button", { name: "Discard Unsaved changes of “One” in “Team”" }));
    await waitFor(() => expect(screen.queryByText("Unsaved changes of “One” in “Team”")).toBeNull());
    expect(host.native.records.get("team")!.filter((r) => r.table === "drafts")).toEqual([]);
    expect(
      Object.keys(host.native.projects.get("team")!).filter(
        (p) => p.includes("documents/Api/") && !p.includes(".yorl-folder"),
      ),
    ).toEqual([]);
    expect(reportError).not.toHaveBeenCalled();
  });
});
