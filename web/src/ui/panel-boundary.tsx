// A fault while a panel renders stays in that panel: it says so in the panel's place and offers
// to draw it again, and the rest of the window goes on. The frame's other parts (the header,
// the tab strip, the dialogs, the release notes, the update notice) stand behind one each,
// with a sentence that names the part; a bar draws the notice on one line in its place. Without it one bad value (a date past
// what JavaScript can write, a record of a shape nobody expected) takes the whole window down
// until a restart.
import { Component, type ReactNode } from "react";
import { Button } from "./button";

export const PANEL_FAILED = "This panel could not be shown.";

/** How much of a fault's message the panel repeats; it may quote outside text. */
const DETAIL_LIMIT = 160;

function detailOf(failed: unknown): string {
  const message = failed instanceof Error ? failed.message : String(failed);
  const flat = message.replace(/\s+/g, " ").trim();
  return flat.length > DETAIL_LIMIT ? `${flat.slice(0, DETAIL_LIMIT)}…` : flat;
}

export interface PanelBoundaryProps {
  children: ReactNode;
  /** What failed, as the user reads it; a panel by default. */
  sentence?: string;
  /** "bar" for a strip of the frame: the notice stays one line high. */
  layout?: "panel" | "bar";
  /** Offered beside Try again where the part can be put away (a dialog). */
  onClose?: () => void;
  /** A change of it draws the part anew: what failed was another (another dialog). */
  resetKey?: string;
}

export class PanelBoundary extends Component<PanelBoundaryProps, { failed: { detail: string } | null }> {
  state = { failed: null as { detail: string } | null };

  static getDerivedStateFromError(failed: unknown) {
    return { failed: { detail: detailOf(failed) } };
  }

  componentDidUpdate(previous: PanelBoundaryProps) {
    if (this.state.failed !== null && previous.resetKey !== this.props.resetKey) this.setState({ failed: null });
  }

  render() {
    const { failed } = this.state;
    const { children, sentence = PANEL_FAILED, layout = "panel", onClose } = this.props;
    if (failed === null) return children;
    const bar = layout === "bar";
    return (
      <div
        role="alert"
        className={
          bar
            ? "flex min-w-0 shrink-0 items-center gap-ui-2 px-ui-3 py-ui-1 text-ui-sm"
            : "flex min-h-0 flex-1 flex-col items-center justify-center gap-ui-2 p-ui-3 text-ui-sm"
        }
      >
        <p className="text-content-secondary">{sentence}</p>
        {failed.detail !== "" && (
          <p className={bar ? "min-w-0 truncate text-ui-xs text-content-tertiary" : "text-ui-xs text-content-tertiary"}>
            {failed.detail}
          </p>
        )}
        <div className="flex gap-ui-2">
          <Button variant="secondary" size="sm" onClick={() => this.setState({ failed: null })}>
            Try again
          </Button>
          {onClose && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                this.setState({ failed: null });
                onClose();
              }}
            >
              Close
            </Button>
          )}
        </div>
      </div>
    );
  }
}
