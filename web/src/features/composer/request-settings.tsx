// The request's execution settings: tracing, redirects, connection and cookies.
import { useEffect, useState, type ReactNode } from "react";
import { effectiveTransportSettings, type TransportSettings } from "@/model/request-defaults";
import { resolveRequestTracing, type TraceIntegration } from "@/engine";
import type { Request } from "@/model/workspace";
import { Button, Select, Switch } from "@/ui";

export interface RequestSettingsProps {
  request: Request;
  onRequestChange: (request: Request) => void;
  /** The workspace's trace integrations that are enabled, available and can trace. */
  integrations: readonly TraceIntegration[];
  tracePropagation?: string;
  onAddTraceProvider?: () => void;
}

function Row({ label, description, children }: { label: string; description: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-ui-4 py-ui-2">
      <div className="min-w-0">
        <div className="text-ui-sm text-content-primary">{label}</div>
        <div className="text-ui-xs text-content-tertiary">{description}</div>
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col border-b border-border-subtle pb-ui-2">
      <h3 className="text-ui-xs font-medium uppercase text-content-tertiary">{title}</h3>
      {children}
    </section>
  );
}

/** A whole-number field that shows other text as invalid and reverts it when it loses focus. */
function IntegerField({
  value,
  min,
  max,
  label,
  disabled,
  onCommit,
}: {
  value: number;
  min: number;
  max: number;
  label: string;
  disabled?: boolean;
  onCommit: (value: number) => void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const parsed = /^\d+$/.test(text.trim()) ? Number(text.trim()) : NaN;
  const valid = Number.isInteger(parsed) && parsed >= min && parsed <= max;
  return (
    <input
      aria-label={label}
      inputMode="numeric"
      disabled={disabled}
      value={text}
      aria-invalid={!valid || undefined}
      onChange={(event) => {
        setText(event.target.value);
        const next = event.target.value.trim();
        if (/^\d+$/.test(next) && Number(next) >= min && Number(next) <= max) onCommit(Number(next));
      }}
      onBlur={() => {
        if (!valid) setText(String(value));
      }}
      className={`h-control-sm w-ui-setting-control rounded-ui-sm border bg-yorl-elevated px-ui-2 text-ui-sm disabled:opacity-ui-disabled ${valid ? "border-border-subtle" : "border-accent-red"}`}
    />
  );
}

export function RequestSettings({
  request,
  onRequestChange,
  integrations,
  tracePropagation,
  onAddTraceProvider,
}: RequestSettingsProps) {
  const settings = effectiveTransportSettings(request);
  const set = <K extends keyof TransportSettings>(key: K, value: TransportSettings[K]) =>
    onRequestChange({ ...request, settings: { ...request.settings, [key]: value } });
  const tracing = resolveRequestTracing(request, integrations, tracePropagation);
  const chosen =
    integrations.find((integration) => integration.id === request.tracing?.integrationId) ??
    (request.tracing?.integrationId === undefined ? integrations[0] : undefined);
  const tracingOn = request.tracing?.enabled ?? tracing.enabled;
  const provider =
    integrations.length === 0 ? (
      <Button type="button" size="sm" variant="secondary" onClick={onAddTraceProvider}>
        Add provider
      </Button>
    ) : integrations.length === 1 ? (
      <span className="text-ui-sm">{integrations[0]!.name ?? integrations[0]!.id}</span>
    ) : (
      <Select
        label="Tracing provider"
        value={chosen?.id ?? ""}
        options={[
          ...(chosen ? [] : [{ value: "", label: "Select provider" }]),
          ...integrations.map((integration) => ({ value: integration.id, label: integration.name ?? integration.id })),
        ]}
        onValueChange={(integrationId) =>
          integrationId !== "" && onRequestChange({ ...request, tracing: { enabled: tracingOn, integrationId } })
        }
      />
    );

  return (
    <div aria-label="Request settings" role="region" className="flex flex-col gap-ui-3 overflow-auto p-ui-2">
      <Section title="Tracing">
        <Row label="Tracing provider" description="Connect this request to a workspace integration.">
          {provider}
        </Row>
        <Row label="Enable tracing" description="Apply tracing to this request and inspect its spans.">
          <Switch
            label="Enable tracing for this request"
            checked={tracingOn}
            disabled={integrations.length === 0 && !tracingOn}
            onCheckedChange={(enabled) => {
              const integrationId = chosen?.id ?? integrations[0]?.id;
              onRequestChange({
                ...request,
                tracing: { enabled, ...(integrationId !== undefined ? { integrationId } : {}) },
              });
            }}
          />
        </Row>
      </Section>
      <Section title="Redirects">
        <Row label="Follow redirects" description="Follow 301, 302, 303, 307 and 308 responses automatically.">
          <Switch
            label="Follow redirects"
            checked={settings.followRedirects}
            onCheckedChange={(value) => set("followRedirects", value)}
          />
        </Row>
        <Row
          label="Maximum redirects"
          description="Stop with an error when this limit is exceeded. From 0 to 50; default 10."
        >
          <IntegerField
            label="Maximum redirects"
            value={settings.maxRedirects}
            min={0}
            max={50}
            disabled={!settings.followRedirects}
            onCommit={(value) => set("maxRedirects", value)}
          />
        </Row>
      </Section>
      <Section title="Connection">
        <Row
          label="Maximum timeout"
          description="Total network time across redirects, including the response body. 1–3,600,000 ms; default 60,000 ms."
        >
          <IntegerField
            label="Maximum timeout (ms)"
            value={settings.timeoutMs}
            min={1}
            max={3_600_000}
            onCommit={(value) => set("timeoutMs", value)}
          />
        </Row>
        <Row
          label="Validate TLS certificates"
          description="Verify HTTPS certificate trust and hostname. Disable only for a trusted development server."
        >
          <Switch
            label="Validate TLS certificates"
            checked={settings.validateTlsCertificates}
            onCheckedChange={(value) => set("validateTlsCertificates", value)}
          />
        </Row>
        <Row
          label="HTTP version"
          description="Auto negotiates with the server. HTTP/2 requires server support and does not fall back to HTTP/1.1."
        >
          <Select
            label="HTTP version"
            value={settings.httpVersion}
            options={[
              { value: "auto", label: "Auto" },
              { value: "http1", label: "HTTP/1.1" },
              { value: "http2", label: "HTTP/2" },
            ]}
            onValueChange={(value) => set("httpVersion", value as TransportSettings["httpVersion"])}
          />
        </Row>
      </Section>
      <Section title="Cookies">
        <Row
          label="Automatically send cookies"
          description="Attach matching cookies from the workspace jar. Explicit Cookie headers are still sent."
        >
          <Switch
            label="Automatically send cookies"
            checked={request.useCookieJar}
            onCheckedChange={(useCookieJar) =>
              // Storing follows sending unless set on its own: pin it so that this switch changes only sending.
              onRequestChange({
                ...request,
                useCookieJar,
                settings: { ...request.settings, storeCookies: settings.storeCookies },
              })
            }
          />
        </Row>
        <Row
          label="Automatically store cookies"
          description="Save Set-Cookie headers from responses and redirect hops to the workspace jar."
        >
          <Switch
            label="Automatically store cookies"
            checked={settings.storeCookies}
            onCheckedChange={(value) => set("storeCookies", value)}
          />
        </Row>
      </Section>
    </div>
  );
}
