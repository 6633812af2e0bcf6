import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { UnavailableWorkspace } from "@/model/workspace";
import { UnavailableWorkspaces } from "./unavailable-workspaces";

const entry = (folder?: UnavailableWorkspace["folder"]): UnavailableWorkspace => ({
  id: "team",
  name: "Team",
  message: "Project directory does not exist",
  ...(folder ? { folder } : {}),
});

describe("a workspace that could not be opened", () => {
  it.each([
    {
      name: "the application's own folder goes, with what others wrote in it",
      folder: { path: "/home/u/.local/share/yorl/projects/team", attached: false },
      says: /Its folder \/home\/u\/\.local\/share\/yorl\/projects\/team and everything in it, files Yorl did not write too, are removed from disk/,
    },
    {
      name: "an attached folder stays",
      folder: { path: "/srv/checkout", attached: true },
      says: /its attached folder \/srv\/checkout is left on disk/,
    },
    { name: "a host without folders", folder: undefined, says: /Delete “Team” and everything Yorl keeps of it\?/ },
  ])("asks before it deletes, saying what goes: $name", async ({ folder, says }) => {
    const deleteWorkspace = vi.fn(async () => {});
    render(
      <UnavailableWorkspaces
        entries={[entry(folder)]}
        reloadWorkspace={async () => {}}
        deleteWorkspace={deleteWorkspace}
        reportError={() => {}}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(deleteWorkspace).not.toHaveBeenCalled();
    expect(screen.getByRole("group", { name: "Delete “Team”" }).textContent).toMatch(says);
    // Cancel leaves it as it was; only the second, explicit answer deletes.
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("group")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    await waitFor(() => expect(deleteWorkspace).toHaveBeenCalledWith("team"));
  });

  it("says that the workspace shown in their place is a new one", () => {
    render(
      <UnavailableWorkspaces
        entries={[entry()]}
        standInName="New workspace"
        reloadWorkspace={async () => {}}
        deleteWorkspace={async () => {}}
        reportError={() => {}}
      />,
    );
    expect(screen.getByText(/“New workspace” is a new, empty workspace/)).toBeTruthy();
  });
});
