import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Component, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { deferredView, VIEW_LOAD_FAILED } from "./deferred-view";

function Greeting({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

class Outer extends Component<{ children: ReactNode }, { message: string | null }> {
  state = { message: null as string | null };
  static getDerivedStateFromError(error: Error) {
    return { message: error.message };
  }
  render() {
    return this.state.message !== null ? <p>outer caught: {this.state.message}</p> : this.props.children;
  }
}

describe("deferredView", () => {
  it("shows a quiet status while the code arrives, then the view with its props", async () => {
    let arrive!: (view: typeof Greeting) => void;
    const View = deferredView(() => new Promise<typeof Greeting>((resolve) => (arrive = resolve)));
    render(<View name="Ada" />);
    expect(await screen.findByRole("status")).toHaveTextContent("Loading…");
    arrive(Greeting);
    expect(await screen.findByText("Hello Ada")).toBeInTheDocument();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it("says the view could not load and fetches anew on Try again", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const load = vi
      .fn<() => Promise<typeof Greeting>>()
      .mockRejectedValueOnce(new TypeError("Importing a module script failed."))
      .mockResolvedValue(Greeting);
    const View = deferredView(load);
    const first = render(<View name="Ada" />);
    expect(await screen.findByRole("alert")).toHaveTextContent(VIEW_LOAD_FAILED);
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Hello Ada")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    // Once loaded, a later mount renders at once and never fetches again.
    first.unmount();
    render(<View name="Grace" />);
    expect(screen.getByText("Hello Grace")).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
    quiet.mockRestore();
  });

  it("leaves a fault of the loaded view to the boundary above it", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): ReactNode {
      throw new Error("the view broke");
    }
    const View = deferredView(async () => Broken);
    render(
      <Outer>
        <View />
      </Outer>,
    );
    expect(await screen.findByText("outer caught: the view broke")).toBeInTheDocument();
    expect(screen.queryByText(VIEW_LOAD_FAILED)).not.toBeInTheDocument();
    quiet.mockRestore();
  });
});
