import { act, fireEvent, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { ToastProvider } from "@/ui";
import { useErrorNotifications } from "./use-error-notifications";

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

function deferred() {
  let settle!: (fail?: boolean) => void;
  const promise = new Promise<void>((resolve, reject) => {
    settle = (fail) => (fail ? reject(new Error("still failing")) : resolve());
  });
  return { promise, settle };
}

describe("error notifications", () => {
  it("shows the failed action until it is closed, and closing clears the sentence", async () => {
    const { result } = renderHook(() => useErrorNotifications({ saveError: "", retrySave: () => Promise.resolve() }), {
      wrapper,
    });
    act(() => result.current.setActionError("Cannot open project folder"));
    expect(await screen.findByText("Cannot open project folder")).toBeInTheDocument();
    act(() => result.current.setActionError("Could not delete the workspace."));
    // One notification for the latest action, not one per failure.
    expect(screen.queryByText("Cannot open project folder")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /close|dismiss/i }));
    await waitFor(() => expect(result.current.actionError).toBe(""));
    expect(screen.queryByText("Could not delete the workspace.")).toBeNull();
  });

  it("offers a retry of a failed save that waits for the retry and goes when the save error clears", async () => {
    const retries: Array<ReturnType<typeof deferred>> = [];
    const retrySave = () => {
      const next = deferred();
      retries.push(next);
      return next.promise;
    };
    const { rerender } = renderHook(({ saveError }) => useErrorNotifications({ saveError, retrySave }), {
      wrapper,
      initialProps: { saveError: "Disk full" },
    });
    expect(await screen.findByText("Disk full")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Reload and retry" }));
    expect(await screen.findByRole("button", { name: "Retrying…" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Retrying…" }));
    expect(retries).toHaveLength(1);
    // A failed retry is not thrown at the page: the next save error says it.
    await act(async () => retries[0]!.settle(true));
    expect(await screen.findByRole("button", { name: "Reload and retry" })).toBeEnabled();
    rerender({ saveError: "" });
    await waitFor(() => expect(screen.queryByText("Disk full")).toBeNull());
  });

  it("tells of a project file that could not be read under its own title, with no retry of a save", async () => {
    const retrySave = () => Promise.resolve();
    const sentence = "“Epsilon” (documents/epsilon.yaml) keeps its last good version until its file can be read.";
    const { rerender } = renderHook(({ readError }) => useErrorNotifications({ saveError: "", readError, retrySave }), {
      wrapper,
      initialProps: { readError: sentence },
    });
    expect(await screen.findByText(sentence)).toBeInTheDocument();
    expect(screen.getByText("Could not read a project file")).toBeInTheDocument();
    expect(screen.queryByText("Could not save workspace")).toBeNull();
    expect(screen.queryByRole("button", { name: "Reload and retry" })).toBeNull();
    rerender({ readError: "" });
    await waitFor(() => expect(screen.queryByText(sentence)).toBeNull());
  });
});
