// The toolbar of a schema connection: where the schema comes from, reload, cancel, download,
// pin, the source pane and the settings.
import { Download, FileCode, Pin, RefreshCw, Settings, X } from "lucide-react";
import { Button, Menu, MenuItem } from "@/ui";
import { SETTINGS_TITLE } from "./settings-dialog";

export const PIN_TITLE = "Include the schema SDL in the project";

export interface ConnectionToolbarProps {
  fileSource: boolean;
  busy: boolean;
  endpointBlank: boolean;
  canDownload: boolean;
  hasSchema: boolean;
  pinned: boolean;
  sourcePaneOpen: boolean;
  onIntrospectionSource(): void;
  onChooseFile(): void;
  onReload(): void;
  onCancel(): void;
  onDownload(): void;
  onPin(): void;
  onSourcePane(): void;
  onSettings(): void;
}

export function ConnectionToolbar(props: ConnectionToolbarProps) {
  const { busy } = props;
  return (
    <div role="toolbar" aria-label="Schema connection" className="flex flex-wrap items-center gap-ui-1">
      <Menu
        label="Schema source"
        trigger={
          <Button variant="secondary" size="sm">
            Source
          </Button>
        }
      >
        <MenuItem onSelect={props.onIntrospectionSource}>Introspection</MenuItem>
        <MenuItem onSelect={props.onChooseFile}>SDL or introspection file</MenuItem>
      </Menu>
      <Button
        variant="graphql"
        size="sm"
        disabled={busy || (!props.fileSource && props.endpointBlank)}
        onClick={props.fileSource ? props.onChooseFile : props.onReload}
      >
        <RefreshCw aria-hidden="true" className={busy ? "size-ui-4 animate-spin" : "size-ui-4"} />
        Reload
      </Button>
      {busy && (
        <Button variant="ghost" size="sm" onClick={props.onCancel}>
          <X aria-hidden="true" className="size-ui-4" />
          Cancel fetch
        </Button>
      )}
      <span className="flex-1" />
      <Button variant="ghost" size="sm" disabled={!props.canDownload} onClick={props.onDownload}>
        <Download aria-hidden="true" className="size-ui-4" />
        Download schema
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label={PIN_TITLE}
        title={PIN_TITLE}
        aria-pressed={props.pinned}
        disabled={!props.hasSchema}
        onClick={props.onPin}
      >
        <Pin aria-hidden="true" className={props.pinned ? "size-ui-4 text-action-graphql" : "size-ui-4"} />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-pressed={props.sourcePaneOpen}
        aria-label={props.sourcePaneOpen ? "Hide source pane" : "Show source pane"}
        title={props.sourcePaneOpen ? "Hide source pane" : "Show source pane"}
        onClick={props.onSourcePane}
      >
        <FileCode aria-hidden="true" className="size-ui-4" />
      </Button>
      <Button variant="ghost" size="icon" aria-label={SETTINGS_TITLE} title={SETTINGS_TITLE} onClick={props.onSettings}>
        <Settings aria-hidden="true" className="size-ui-4" />
      </Button>
    </div>
  );
}
