// The selected span's timing, identity and attributes beside the span tree.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/ui";
import { formatTraceDuration } from "./format";
import type { Span } from "./types";

export function SpanDetail({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex flex-col gap-ui-0">
      <dt className="text-ui-2xs uppercase text-content-tertiary">{label}</dt>
      <dd className="break-all text-content-primary">{value}</dd>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-ui-1">
      <h4 className="text-ui-xs font-semibold text-content-secondary">{title}</h4>
      <dl className="flex flex-col gap-ui-1">{children}</dl>
    </section>
  );
}

export function SpanInspector({ span, scaleStart, onClose }: { span: Span; scaleStart: number; onClose(): void }) {
  const attributes = Object.entries(span.attributes);
  return (
    <aside
      aria-label="Span details"
      className="ui-trace-inspector flex shrink-0 flex-col gap-ui-3 overflow-auto border-l border-border-subtle p-ui-3"
    >
      <div className="flex items-start gap-ui-2">
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="text-ui-xs text-content-tertiary">{span.service}</span>
          <h3 className="break-all text-ui-md font-semibold text-content-primary">{span.operation}</h3>
        </div>
        <Button type="button" variant="ghost" size="icon" aria-label="Close span details" onClick={onClose}>
          <X aria-hidden="true" className="size-ui-3" />
        </Button>
      </div>
      <Section title="Timing">
        <SpanDetail label="Duration" value={formatTraceDuration(span.durationUs)} />
        <SpanDetail label="Start offset" value={formatTraceDuration(span.startedAtUs - scaleStart)} />
        <SpanDetail label="Status" value={span.status} />
      </Section>
      <Section title="Identity">
        <SpanDetail label="Span ID" value={span.id} />
        <SpanDetail label="Parent span" value={span.parentSpanId ?? "Root"} />
      </Section>
      <Section title="Attributes">
        {attributes.length === 0 ? (
          <p className="text-content-tertiary">No attributes</p>
        ) : (
          attributes.map(([key, value]) => (
            <SpanDetail key={key} label={key} value={typeof value === "string" ? value : JSON.stringify(value)} />
          ))
        )}
      </Section>
    </aside>
  );
}
