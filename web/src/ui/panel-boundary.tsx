// A fault while a panel renders stays in that panel: it says so in the panel's place and offers
// to draw it again, and the rest of the window goes on. Without it one bad value (a date past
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
}

export class PanelBoundary extends Component<PanelBoundaryProps, { failed: { detail: string } | null }> {
  state = { failed: null as { detail: string } | null };

  static getDerivedStateFromError(failed: unknown) {
    return { failed: { detail: detailOf(failed) } };
  }

  render() {
    const { failed } = this.state;
    if (failed === null) return this.props.children;
    return (
      <div role="alert" className="flex min-h-0 flex-1 flex-col items-center justify-center gap-ui-2 p-ui-3 text-ui-sm">
        <p className="text-content-secondary">{PANEL_FAILED}</p>
        {failed.detail !== "" && <p className="text-ui-xs text-content-tertiary">{failed.detail}</p>}
        <Button variant="secondary" size="sm" onClick={() => this.setState({ failed: null })}>
          Try again
        </Button>
      </div>
    );
  }
}
