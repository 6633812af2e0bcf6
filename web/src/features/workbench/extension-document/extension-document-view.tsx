// The tab of a document that an extension's document type owns: its stored configuration is
// checked and migrated by that type, then the type's editor shows it. A missing type or a
// configuration the type refuses is explained, and the stored configuration is left alone.
import { TriangleAlert, Unplug } from "lucide-react";
import { useEffect, useMemo, useRef, type ComponentType } from "react";
import type { DocumentTypeRecord } from "@/features/extensions";
import type { ExtensionDocument } from "@/model/workspace";
import { failureText } from "@/lib/errors";

export interface ExtensionDocumentViewProps {
  document: ExtensionDocument;
  registration: DocumentTypeRecord | undefined;
  onChange(patch: Partial<ExtensionDocument>): void;
}

interface Migrated {
  configVersion: number;
  config: Record<string, unknown>;
}

type Validation = { ok: true; value: Migrated } | { ok: false; message: string };

type Migrate = (version: number, config: Record<string, unknown>) => Migrated;

/** The type's check and migration, wherever the type put it. */
function migrationOf(registration: DocumentTypeRecord): Migrate | undefined {
  const own = (registration as unknown as { validateAndMigrate?: unknown }).validateAndMigrate;
  const controller = registration.controller.validateAndMigrate;
  const found = typeof own === "function" ? own : typeof controller === "function" ? controller : undefined;
  return found as Migrate | undefined;
}

/** The result of checking the document with its type: the migrated form, or why it is refused. */
export function validateExtensionDocument(
  registration: DocumentTypeRecord,
  configVersion: number,
  config: Record<string, unknown>,
): Validation {
  const migrate = migrationOf(registration);
  if (!migrate) return { ok: true, value: { configVersion, config } };
  try {
    return { ok: true, value: migrate(configVersion, config) };
  } catch (error) {
    return { ok: false, message: failureText(error) };
  }
}

export function ExtensionDocumentView({ document, registration, onChange }: ExtensionDocumentViewProps) {
  const { config, configVersion } = document;
  const validation = useMemo(
    () => (registration ? validateExtensionDocument(registration, configVersion, config) : undefined),
    [registration, configVersion, config],
  );

  // A migrated form is written back once, so the document stores what its type reads. The change
  // callback is a new function on every render; the latest one is used, and only a new result
  // writes.
  const change = useRef(onChange);
  change.current = onChange;
  useEffect(() => {
    if (!validation?.ok) return;
    const migrated = validation.value;
    if (migrated.configVersion !== configVersion || JSON.stringify(migrated.config) !== JSON.stringify(config)) {
      change.current({ configVersion: migrated.configVersion, config: migrated.config });
    }
  }, [validation, configVersion, config]);

  if (!registration) {
    return (
      <section
        aria-label="Unavailable extension document"
        className="m-ui-4 flex flex-col items-start gap-ui-2 rounded-ui-lg border border-border-subtle p-ui-4"
      >
        <Unplug aria-hidden="true" className="size-ui-5 text-content-tertiary" />
        <h2 className="text-ui-md font-semibold text-content-primary">Extension unavailable</h2>
        <p className="text-ui-sm text-content-secondary">
          This build does not provide <code className="font-code">{document.extensionType}</code>. Yorl will preserve
          its configuration; you can still rename, move, or delete the document.
        </p>
      </section>
    );
  }
  if (!validation || !validation.ok) {
    return (
      <section
        aria-label="Invalid extension document"
        className="m-ui-4 flex flex-col items-start gap-ui-2 rounded-ui-lg border border-accent-red p-ui-4"
      >
        <TriangleAlert aria-hidden="true" className="size-ui-5 text-accent-red" />
        <h2 className="text-ui-md font-semibold text-content-primary">Extension configuration is invalid</h2>
        <p role="alert" className="text-ui-sm text-content-secondary">
          {validation?.ok === false ? validation.message : ""}
        </p>
      </section>
    );
  }
  const Editor = registration.controller.editor as
    | ComponentType<{
        document: Record<string, unknown>;
        onChange(patch: Partial<ExtensionDocument>): void;
      }>
    | undefined;
  if (!Editor) return null;
  const shown = {
    id: document.id,
    name: document.name,
    kind: "extension" as const,
    extensionType: document.extensionType,
    configVersion: validation.value.configVersion,
    config: validation.value.config,
    ...(document.description !== undefined ? { description: document.description } : {}),
    ...(document.folderId !== undefined ? { folderId: document.folderId } : {}),
  };
  return <Editor document={shown} onChange={onChange} />;
}
