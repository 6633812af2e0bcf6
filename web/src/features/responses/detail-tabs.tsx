// The response's detail tabs: headers, cookies, timeline and the sent request, and the
// network popover of the summary line. They read the response summary only.
import { Check, ChevronDown, ChevronRight, Copy, Network } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatBytes } from "@/lib/format-bytes";
import { mergeClassNames } from "@/lib/class-names";
import { Button, JsonPreview, Popover, PopoverContent, PopoverTrigger, RevealButton } from "@/ui";
import { CodeViewer } from "./deferred";
import { CopyButton } from "./copy-button";
import {
  hostAndPort,
  isHttpsUrl,
  MASK,
  maskHeaderValue,
  parseSetCookies,
  statusColorClass,
  timelineLayout,
  type ParsedCookie,
} from "./response-details";
import { formatRequestMessage } from "@/features/export";
import { historyIsoTime, UNKNOWN_HISTORY_DATE } from "@/features/history";
import type { ResponseSummary } from "./response-summary";
import { parseJson } from "@/lib/json";

function parsedHeaderJson(value: string): { value: unknown } | undefined {
  const trimmed = value.trim();
  if (!trimmed.startsWith("{") && !trimmed.startsWith("[")) return undefined;
  const parsed = parseJson(trimmed);
  return typeof parsed?.value === "object" && parsed.value !== null ? parsed : undefined;
}

export function HeaderValue({ name, value }: { name: string; value: string }) {
  const [open, setOpen] = useState(false);
  const parsed = parsedHeaderJson(value);
  return (
    <div className="flex min-w-0 flex-col gap-ui-1">
      <div className="flex min-w-0 items-start gap-ui-2">
        <span className="min-w-0 break-all font-code text-ui-sm text-content-primary">{value}</span>
        {parsed && (
          <Button
            type="button"
            variant="ghost"
            size="xs"
            aria-label={`${open ? "Hide" : "Format"} JSON value for ${name}`}
            aria-pressed={open}
            onClick={() => setOpen((current) => !current)}
          >
            JSON
          </Button>
        )}
      </div>
      {parsed && open && <JsonPreview value={parsed.value} label={`${name} header JSON`} />}
    </div>
  );
}

export function ResponseHeadersPanel({ response }: { response: Pick<ResponseSummary, "headers"> }) {
  const { headers } = response;
  if (headers.length === 0) return <p className="p-ui-4 text-ui-md text-content-tertiary">No response headers.</p>;
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-auto p-ui-3">
      <div className="flex items-center justify-between pb-ui-2 text-ui-sm text-content-tertiary">
        <span>{headers.length} response headers</span>
        <CopyButton
          label="Copy response headers"
          value={headers.map(([name, value]) => `${name}: ${value}`).join("\n")}
        />
      </div>
      <dl className="grid grid-cols-[minmax(8rem,max-content)_1fr] gap-x-ui-4 gap-y-ui-2">
        {headers.map(([name, value], index) => (
          <div key={`${name}-${index}`} className="contents">
            <dt className="font-code text-ui-sm text-syntax-property">{name}</dt>
            <dd className="min-w-0">
              <HeaderValue name={name} value={value} />
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export function CookieCard({ cookie }: { cookie: ParsedCookie }) {
  const [open, setOpen] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 1_800);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const name = cookie.name === "" ? "Unnamed cookie" : cookie.name;
  const shown = cookie.value === "" ? '""' : revealed ? cookie.value : MASK;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(cookie.value);
      setCopied(true);
    } catch {
      // A refused clipboard changes nothing.
    }
  };
  return (
    <article className="rounded-ui-lg border border-border-subtle bg-yorl-elevated">
      <div className="flex items-center gap-ui-2 px-ui-3 py-ui-2">
        <Button
          type="button"
          variant="ghost"
          size="sm"
          aria-expanded={open}
          aria-label={`${open ? "Hide" : "Show"} ${name} cookie attributes`}
          onClick={() => setOpen((current) => !current)}
          className="min-w-0 flex-1 justify-start"
        >
          {open ? (
            <ChevronDown aria-hidden="true" className="size-ui-3" />
          ) : (
            <ChevronRight aria-hidden="true" className="size-ui-3" />
          )}
          <span className="truncate font-code text-ui-sm">
            <span className="text-syntax-property">{name}</span>
            <span className="text-content-quaternary">=</span>
            <span className="text-syntax-string">{shown}</span>
          </span>
        </Button>
        <RevealButton
          revealed={revealed}
          onToggle={() => setRevealed((current) => !current)}
          what={`${name} cookie value`}
        />
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label={`Copy ${name} cookie value`}
          disabled={cookie.value === ""}
          onClick={() => void copy()}
        >
          {copied ? (
            <Check aria-hidden="true" className="size-ui-3" />
          ) : (
            <Copy aria-hidden="true" className="size-ui-3" />
          )}
        </Button>
      </div>
      {open && (
        <div className="border-t border-border-subtle px-ui-3 py-ui-2 text-ui-sm">
          <h4 className="text-content-tertiary">Attributes</h4>
          <p className="font-code text-content-secondary">
            {cookie.attributes.length > 0 ? cookie.attributes.join(" · ") : "Session cookie"}
          </p>
        </div>
      )}
    </article>
  );
}

export function ResponseCookiesPanel({ response }: { response: Pick<ResponseSummary, "headers"> }) {
  const cookies = parseSetCookies(response.headers);
  if (cookies.length === 0) {
    return <p className="p-ui-4 text-ui-md text-content-tertiary">This response did not set any cookies.</p>;
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-ui-2 overflow-auto p-ui-3">
      {cookies.map((cookie, index) => (
        <CookieCard key={`${cookie.name}-${index}`} cookie={cookie} />
      ))}
    </div>
  );
}

const PROCESSING_ROWS = [
  ["setupMs", "Native setup"],
  ["networkMs", "Network"],
  ["encryptionMs", "Encryption"],
  ["sqliteWriteMs", "SQLite write"],
  ["storageBackpressureMs", "Storage backpressure"],
  ["ipcMs", "Shell IPC"],
  ["contentReadMs", "Read/decrypt + decode"],
  ["displayReadyMs", "Response ready"],
] as const;

const PHASE_COLOURS = ["bg-accent-slate", "bg-accent-blue", "bg-accent-emerald"];

function enabled(flag: boolean): string {
  return flag ? "enabled" : "disabled";
}

export function ResponseTimelinePanel({ response }: { response: ResponseSummary }) {
  const [breakdown, setBreakdown] = useState(false);
  const { timeline } = response;
  const layout = timelineLayout(timeline);
  const request = timeline.request;
  const https = isHttpsUrl(request.url);
  const processing = timeline.processing as Record<string, number | undefined> | undefined;
  const protocol = response.httpVersion ?? "HTTP";
  return (
    <section
      tabIndex={0}
      aria-label="Response timeline"
      className="flex min-h-0 flex-1 flex-col gap-ui-3 overflow-auto p-ui-3 outline-none"
    >
      <ul className="flex flex-wrap gap-ui-4 text-ui-sm">
        {layout.bar.map((phase) => (
          <li key={phase.label}>
            <span className="text-content-tertiary">{phase.label}</span>{" "}
            <span className="font-code text-content-primary">{phase.durationMs} ms</span>
          </li>
        ))}
        <li className="ml-auto font-code text-content-primary">{layout.totalMs} ms until response ready</li>
      </ul>
      <div role="img" aria-label="Response time breakdown" className="flex h-ui-2 overflow-hidden rounded-ui-sm">
        {layout.bar.map((phase, index) => (
          <span
            key={phase.label}
            title={`${phase.label} ${phase.durationMs} ms`}
            className={PHASE_COLOURS[index]}
            style={{ flexGrow: phase.weight }}
          />
        ))}
      </div>
      <Button type="button" variant="ghost" size="xs" className="self-start" onClick={() => setBreakdown((v) => !v)}>
        {breakdown ? "Hide breakdown" : "Show breakdown"}
      </Button>
      {breakdown && (
        <div role="group" aria-label="Response time waterfall" className="flex flex-col gap-ui-1">
          {layout.waterfall.map((phase, index) => (
            <div key={phase.label} className="grid grid-cols-[10rem_1fr] items-center gap-ui-2 text-ui-sm">
              <span className="text-content-tertiary">{phase.label}</span>
              <div className="relative h-ui-2">
                <span
                  className={mergeClassNames("absolute h-full rounded-ui-sm", PHASE_COLOURS[index])}
                  style={{ left: `${phase.startPercent}%`, width: `${Math.max(1, phase.widthPercent)}%` }}
                />
              </div>
            </div>
          ))}
        </div>
      )}
      {processing && (
        <div role="group" aria-label="Request processing diagnostics" className="flex flex-col gap-ui-1 text-ui-sm">
          <p className="text-content-tertiary">
            Native storage overlaps the network where possible; rows are diagnostic timings, not a sequential waterfall.
          </p>
          {PROCESSING_ROWS.filter(([key]) => typeof processing[key] === "number").map(([key, label]) => (
            <div key={key} className="flex justify-between">
              <span className="text-content-secondary">{label}</span>
              <span className="font-code">{processing[key]!.toFixed(1)} ms</span>
            </div>
          ))}
        </div>
      )}
      <div
        role="log"
        aria-label="Network timeline log"
        className="flex flex-col font-code text-ui-sm text-content-secondary"
      >
        <p>Preparing request to {request.url}</p>
        <p>Current time is {historyIsoTime(timeline.startedAtMs) ?? UNKNOWN_HISTORY_DATE}</p>
        <p className="text-content-primary">
          {request.method} {request.url}
        </p>
        {request.headers.length === 0 ? (
          <p>No explicit request headers</p>
        ) : (
          request.headers.map(([name, value], index) => (
            <p key={`request-${index}`}>
              {name}: {maskHeaderValue(name, value)}
            </p>
          ))
        )}
        <p>Redirects: {enabled(timeline.followRedirects)}</p>
        <p>Timeout: {timeline.timeoutMs} ms</p>
        <p>TLS validation: {https ? "enabled" : "not applicable"}</p>
        <p>Cookie jar: {enabled(timeline.usesCookieJar)}</p>
        <p>Connecting to {hostAndPort(request.url)}...</p>
        {response.remoteAddress && <p>Remote address: {response.remoteAddress}</p>}
        {response.localAddress && <p>Local address: {response.localAddress}</p>}
        <p>Negotiated protocol: {protocol}</p>
        {https && <p>TLS certificate verification enabled</p>}
        <p className={statusColorClass(response.status)}>
          {protocol} {response.status} {response.statusText}
        </p>
        {response.headers.map(([name, value], index) => (
          <p key={`response-${index}`}>
            {name}: {maskHeaderValue(name, value)}
          </p>
        ))}
        <p>Response body received ({formatBytes(response.size)})</p>
      </div>
    </section>
  );
}

const POPOVER_CLOSE_DELAY_MS = 120;

function serverName(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "Unknown";
  }
}

export function NetworkDetailsPopover({ response }: { response: ResponseSummary }) {
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(closeTimer.current), []);
  const show = () => {
    window.clearTimeout(closeTimer.current);
    setOpen(true);
  };
  const hideSoon = () => {
    window.clearTimeout(closeTimer.current);
    closeTimer.current = window.setTimeout(() => setOpen(false), POPOVER_CLOSE_DELAY_MS);
  };
  const https = isHttpsUrl(response.url);
  const rows: Array<[string, string]> = [
    ["HTTP version", response.httpVersion ?? "HTTP"],
    ["Local address", response.localAddress ?? "Not exposed"],
    ["Remote address", response.remoteAddress ?? "Not exposed"],
    ["TLS validation", https ? "Enabled" : "Not applicable"],
    ["Server name", serverName(response.url)],
  ];
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label="Network details"
          onPointerEnter={show}
          onPointerLeave={hideSoon}
          onFocus={show}
          onBlur={hideSoon}
        >
          <Network aria-hidden="true" className="size-ui-3" />
        </Button>
      </PopoverTrigger>
      <PopoverContent
        side="bottom"
        sideOffset={4}
        onPointerEnter={show}
        onPointerLeave={hideSoon}
        onOpenAutoFocus={(event) => event.preventDefault()}
        className="w-ui-history-popover rounded-ui-lg border border-border-default bg-yorl-overlay p-ui-3 text-ui-sm shadow-popover"
      >
        <h3 className="pb-ui-2 font-medium text-content-primary">Network</h3>
        <dl className="grid grid-cols-[max-content_1fr] gap-x-ui-3 gap-y-ui-1">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-content-tertiary">{label}</dt>
              <dd className="font-code text-content-primary">{value}</dd>
            </div>
          ))}
        </dl>
        {https && (
          <p className="pt-ui-2 text-content-tertiary">
            TLS protocol, cipher and certificate fields require lower-level transport instrumentation.
          </p>
        )}
      </PopoverContent>
    </Popover>
  );
}

export function RequestMessagePanel({ response }: { response: Pick<ResponseSummary, "timeline"> }) {
  const [revealed, setRevealed] = useState(false);
  const { timeline } = response;
  const message = formatRequestMessage(revealed ? timeline.request : (timeline.displayRequest ?? timeline.request));
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-ui-2 border-b border-border-subtle px-ui-3 py-ui-2">
        <h3 className="text-ui-sm font-medium text-content-secondary">HTTP/1.1 message</h3>
        <RevealButton
          revealed={revealed}
          onToggle={() => setRevealed((current) => !current)}
          what="request secrets"
          className="ml-auto"
        />
        <CopyButton label="Copy HTTP request" value={message} />
      </div>
      <CodeViewer value={message} language="text" ariaLabel="HTTP request viewer" />
    </div>
  );
}
