import { renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { inConflict, outlineWorkspace } from "@/features/workbench/sidebar/testing";
import { ToastProvider } from "@/ui";
import { conflictSentence, useConflictNotice } from "./use-conflict-notice";

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;
const team = outlineWorkspace(
  ["One", "Two", "Three", "Four", "Five", "Six", "Seven"].map((name, i) => ({ id: `d${i + 1}`, name })),
);

describe("the sentence naming the documents in conflict", () => {
  it.each([
    [[], ""],
    [["d1"], "The file of “One” changed on disk while it had unsaved edits. Open it to"],
    [["d1", "d3"], "The files of “One” and “Three” changed on disk while they had unsaved edits. Open each to"],
    [
      ["d1", "d2", "d3", "d4", "d5", "d6", "d7"],
      "The files of “One”, “Two”, “Three”, “Four”, “Five” and 2 more changed on disk",
    ],
  ])("for %j", (ids, start) => {
    const sentence = conflictSentence(inConflict(team, ids));
    if (start === "") expect(sentence).toBe("");
    else expect(sentence.startsWith(start)).toBe(true);
  });

  it("is said at the start and again when another document joins, and goes when none is left", async () => {
    const { rerender } = renderHook(({ workspace }) => useConflictNotice(workspace), {
      wrapper,
      initialProps: { workspace: inConflict(team, ["d1", "d2", "d3"]) },
    });
    expect(await screen.findByText(/^The files of “One”, “Two” and “Three” changed on disk/)).toBeInTheDocument();
    expect(screen.getByText("Files changed on disk")).toBeInTheDocument();
    rerender({ workspace: inConflict(team, ["d1", "d2", "d3", "d5"]) });
    expect(await screen.findByText(/^The files of “One”, “Two”, “Three” and “Five” changed/)).toBeInTheDocument();
    rerender({ workspace: team });
    await waitFor(() => expect(screen.queryByText(/changed on disk while/)).toBeNull());
  });
});
