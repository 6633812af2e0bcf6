// The body view of a response held in the page: display modes, page-side queries with
// suggestions, previews, and the field menu that turns a JSON member into a variable.
import { useEffect, useMemo, useState } from "react";
import {
  type InlineResponse,
  evaluateSimpleQuery,
  findKeyPath,
  jqPathOf,
  QUERY_LANGUAGES,
  querySuggestions,
  type QueryLanguage,
} from "@/engine";
import { useXmlLibrary } from "./use-xml-library";
import { bytesToBase64 } from "@/lib/base64";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Menu, MenuItem, Select, ViewLoading } from "@/ui";
import { detectBodyKind, type BodyKindName } from "./body-kind";
import {
  BODY_MODES,
  FILE_BODY_MODES,
  GRAPHQL_BODY_MODES,
  renderBodyMode,
  shortenLargeJsonStrings,
  type BodyMode,
} from "./body-modes";
import type { CodeLanguage, LineContextMenuEvent } from "./code-viewer";
import { CodeViewer } from "./deferred";
import { Combobox } from "./combobox";
import { CopyButton } from "./copy-button";
import { DownloadInlineButton } from "./downloads";
import { InlineBinaryNotice, InlinePreview } from "./inline-preview";
import { errorMessage } from "@/lib/errors";
import { parseJson } from "@/lib/json";

const SHORTEN_FROM_BYTES = 262_144;
const PREVIEWABLE = new Set(["html", "image", "audio", "video"]);

export interface CreateVariableRequest {
  x: number;
  y: number;
  name: string;
  value: string;
  jsonPath: string;
  jq: string;
  dynamic: boolean;
}

export interface InlineResponseBodyProps {
  response: InlineResponse;
  prettyResponse?: InlineResponse;
  prettyLabel?: string;
  onCreateVariable?: (request: CreateVariableRequest) => void;
  findQuery?: string;
  findMatchIndex?: number;
  onFindMatchCount?: (count: number) => void;
}

/** The response with its text replaced, base64 and size following the new text. */
export function withText(response: InlineResponse, text: string): InlineResponse {
  const bytes = new TextEncoder().encode(text);
  return { ...response, text, bodyBase64: bytesToBase64(bytes), size: bytes.length };
}

const KEY_LINE = /^\s*"((?:[^"\\]|\\.)*)"\s*:/;

interface FieldMenu {
  x: number;
  y: number;
  name: string;
  value: unknown;
  jsonPath: string;
}

/** The language the code viewer highlights a body in: encodings are plain text, a query's answer JSON. */
function viewerLanguageOf(mode: BodyMode, queried: boolean, kind: BodyKindName): CodeLanguage {
  return mode === "raw" || mode === "hex" || mode === "base64"
    ? "text"
    : queried || kind === "json"
      ? "json"
      : kind === "ndjson" || kind === "yaml" || kind === "csv"
        ? kind
        : kind === "xml" || kind === "html"
          ? "xml"
          : "text";
}

function shortenedNotice(hiddenValues: number): string {
  return `${hiddenValues} large JSON value${hiddenValues === 1 ? " is" : "s are"} shortened in the preview. Raw and Copy use the complete response.`;
}

/** Whether pretty XML still waits for the XML library that writes it; the view says it is loading. */
function useAwaitingXml(prettyXml: boolean): boolean {
  const xml = useXmlLibrary(prettyXml);
  return prettyXml && (xml === "idle" || xml === "loading");
}

export function InlineResponseBody({
  response,
  prettyResponse,
  prettyLabel = "Pretty",
  onCreateVariable,
  findQuery = "",
  findMatchIndex = 0,
  onFindMatchCount,
}: InlineResponseBodyProps) {
  const rawKind = useMemo(() => detectBodyKind(response.headers, response.text), [response.headers, response.text]);
  const shown = prettyResponse ?? response;
  const shownKind = useMemo(
    () => (prettyResponse ? detectBodyKind(shown.headers, shown.text) : rawKind),
    [prettyResponse, rawKind, shown.headers, shown.text],
  );
  const [mode, setMode] = useState<BodyMode>("pretty");
  const [language, setLanguage] = useState<QueryLanguage>("jq");
  const [expression, setExpression] = useState("");
  const [menu, setMenu] = useState<FieldMenu | undefined>(undefined);
  const startedAt = response.timeline.startedAtMs;
  useEffect(() => {
    setMode("pretty");
    setExpression("");
    setMenu(undefined);
  }, [rawKind.kind, response.bodyBase64, startedAt]);

  const parsed = shownKind.parsedJson;
  const query = useMemo((): { value?: { value: unknown }; error?: string } => {
    if (!parsed || expression.trim() === "") return {};
    try {
      return { value: { value: evaluateSimpleQuery(parsed.value, expression, language) } };
    } catch (error) {
      return { error: errorMessage(error, "Invalid response query.") };
    }
  }, [parsed, expression, language]);
  const suggestions = useMemo(() => (parsed ? querySuggestions(parsed.value, language) : []), [parsed, language]);

  const shortened = useMemo(() => {
    if (mode !== "pretty" || shownKind.kind !== "json" || !parsed || shown.size < SHORTEN_FROM_BYTES) return undefined;
    const result = shortenLargeJsonStrings(query.value ? query.value.value : parsed.value);
    return result.hiddenValues > 0 ? result : undefined;
  }, [mode, shownKind.kind, parsed, shown.size, query.value]);

  const fullText = () =>
    mode === "pretty" ? renderBodyMode(shown, shownKind, mode, query.value) : renderBodyMode(response, rawKind, mode);
  const awaitingXml = useAwaitingXml(mode === "pretty" && shownKind.kind === "xml");
  const text = shortened ? shortened.text : fullText();

  const binary = rawKind.kind === "binary";
  const modes = prettyResponse ? GRAPHQL_BODY_MODES : binary ? FILE_BODY_MODES : BODY_MODES;
  const previewable = PREVIEWABLE.has(shownKind.kind);
  const prettyButton = previewable ? "Preview" : binary ? "File" : prettyLabel;
  const viewerLanguage = viewerLanguageOf(mode, query.value !== undefined, shownKind.kind);

  const onLineContextMenu =
    viewerLanguage === "json" && rawKind.parsedJson
      ? (event: LineContextMenuEvent) => {
          const key = KEY_LINE.exec(event.text);
          if (!key) return;
          const parsedName = parseJson(`"${key[1]!}"`);
          if (!parsedName) return;
          const name = parsedName.value as string;
          const found = findKeyPath(rawKind.parsedJson!.value, name);
          if (found) setMenu({ x: event.x, y: event.y, name, value: found.value, jsonPath: found.path });
        }
      : undefined;

  const status = shortened ? shortenedNotice(shortened.hiddenValues) : undefined;

  const content =
    mode === "pretty" && previewable ? (
      <InlinePreview response={shown} info={shownKind} />
    ) : mode === "pretty" && binary ? (
      <InlineBinaryNotice response={response} />
    ) : awaitingXml ? (
      <ViewLoading />
    ) : (
      <CodeViewer
        value={text}
        language={viewerLanguage}
        onLineContextMenu={onLineContextMenu}
        findQuery={findQuery}
        findMatchIndex={findMatchIndex}
        onFindMatchCount={onFindMatchCount}
      />
    );

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex flex-wrap items-center gap-ui-2 border-b border-border-subtle px-ui-3 py-ui-1">
        <div role="group" aria-label="Response body view" className="flex gap-ui-1">
          {modes.map((option) => (
            <Button
              key={option.value}
              type="button"
              variant="ghost"
              size="xs"
              aria-pressed={mode === option.value}
              className={mode === option.value ? "bg-yorl-highlight text-action-brand" : undefined}
              onClick={() => setMode(option.value)}
            >
              {option.value === "pretty" ? prettyButton : option.label}
            </Button>
          ))}
        </div>
        {parsed && (
          <div className="flex min-w-0 flex-1 items-center gap-ui-1">
            <Select
              label="Response query language"
              value={language}
              options={QUERY_LANGUAGES}
              onValueChange={(value) => {
                setLanguage(value as QueryLanguage);
                setExpression("");
              }}
            />
            <Combobox
              label={`${language} response query`}
              value={expression}
              options={suggestions}
              placeholder={language === "jq" ? ".users[0].name" : "$.users[0].name"}
              onValueChange={(value) => {
                setExpression(value);
                if (value.trim() !== "") setMode("pretty");
              }}
              className="flex-1"
            />
          </div>
        )}
        <div className="ml-auto flex items-center gap-ui-1">
          {mode === "pretty" && previewable ? (
            <DownloadInlineButton response={response} compact />
          ) : mode === "pretty" && binary ? null : (
            <CopyButton
              label="Copy response body"
              value={shortened || awaitingXml ? undefined : text}
              getValue={shortened ? fullText : undefined}
            />
          )}
        </div>
      </div>
      {(status || query.error || query.value) && (
        <p
          role={query.error && !status ? "alert" : "status"}
          className={mergeClassNames(
            "px-ui-3 py-ui-1 text-ui-xs",
            query.error && !status ? "text-accent-orange" : "text-content-tertiary",
          )}
        >
          {status ?? query.error ?? "Showing filtered result."}
        </p>
      )}
      {content}
      {menu && <FieldMenuView menu={menu} onCreateVariable={onCreateVariable} onClose={() => setMenu(undefined)} />}
    </div>
  );
}

/** What one can do with a field of a JSON response: copy its value or path, or make a variable of it. */
function FieldMenuView({
  menu,
  onCreateVariable,
  onClose,
}: {
  menu: FieldMenu;
  onCreateVariable: InlineResponseBodyProps["onCreateVariable"];
  onClose(): void;
}) {
  const menuValue = typeof menu.value === "string" ? menu.value : JSON.stringify(menu.value);
  const copy = (value: string) => {
    navigator.clipboard.writeText(value).catch(() => {});
    onClose();
  };
  return (
    <Menu
      label="Response field actions"
      open
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      anchor={{ className: "fixed size-ui-0", style: { left: menu.x, top: menu.y } }}
      sideOffset={0}
      className="min-w-ui-context-menu"
    >
      <MenuItem onSelect={() => copy(menuValue)}>Copy value</MenuItem>
      <MenuItem textValue="JSONPath" onSelect={() => copy(menu.jsonPath)}>
        JSONPath <span className="font-code text-content-tertiary">{menu.jsonPath}</span>
      </MenuItem>
      <MenuItem textValue="jq" onSelect={() => copy(jqPathOf(menu.jsonPath))}>
        jq <span className="font-code text-content-tertiary">{jqPathOf(menu.jsonPath)}</span>
      </MenuItem>
      {onCreateVariable &&
        ([false, true] as const).map((dynamic) => (
          <MenuItem
            key={String(dynamic)}
            onSelect={() => {
              onCreateVariable({
                x: menu.x,
                y: menu.y,
                name: menu.name,
                value: menuValue,
                jsonPath: menu.jsonPath,
                jq: jqPathOf(menu.jsonPath),
                dynamic,
              });
              onClose();
            }}
          >
            {dynamic ? "Create dynamic variable" : "Create variable from value"}
          </MenuItem>
        ))}
      <MenuItem className="text-content-tertiary" onSelect={() => onClose()}>
        Close
      </MenuItem>
    </Menu>
  );
}
