// What an import answers and how it is told to the user: the sources the dialog makes, the
// shape of the native importer's result, and the counts of the report.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";

export type ImportSource =
  | { kind: "file"; path: string }
  | { kind: "directory"; path: string }
  | { kind: "path"; path: string }
  | { kind: "url"; url: string }
  | { kind: "text"; name: string; content: string };

export type ImportTarget = "workspace" | "environment";

/** The imports member of the application services. */
export interface ImportsService {
  normalize(source: unknown, workspaceId: string, target?: ImportTarget): Promise<unknown>;
}

/** Typed text: an http(s) address (any letter case) is fetched, anything else is a path on disk. */
export function importSourceFromText(text: string): ImportSource {
  const trimmed = text.trim();
  return /^https?:\/\//i.test(trimmed) ? { kind: "url", url: trimmed } : { kind: "path", path: trimmed };
}

const DIAGNOSTIC_SCHEMA = lazySchema(() =>
  z.object({
    severity: z.string(),
    code: z.string(),
    message: z.string(),
    sourcePath: z.string().optional(),
    resourceId: z.string().optional(),
  }),
);

const RESOURCE_RECORD_SCHEMA = lazySchema(() => z.looseObject({ id: z.string(), kind: z.string() }));

/** The importer's answer; the records themselves are checked as a project before they are saved. */
export const NORMALIZED_IMPORT_RESULT_SCHEMA = lazySchema(() =>
  z.object({
    adapter: z.string().optional(),
    workspace: z.looseObject({ id: z.string(), variables: z.array(z.unknown()).optional() }),
    resources: z.array(RESOURCE_RECORD_SCHEMA),
    diagnostics: z.array(DIAGNOSTIC_SCHEMA),
    secrets: z.array(z.object({ ref: z.string(), value: z.string() })),
    activeEnvironmentId: z.string().optional(),
  }),
);

export type NormalizedImportResult = z.infer<typeof NORMALIZED_IMPORT_RESULT_SCHEMA>;
export type ImportDiagnostic = z.infer<typeof DIAGNOSTIC_SCHEMA>;

/** The importer's answer, or the first reason it is not one. */
export function parseImportResult(answer: unknown): NormalizedImportResult {
  const parsed = NORMALIZED_IMPORT_RESULT_SCHEMA.safeParse(answer);
  if (!parsed.success) throw new Error("The importer answered an unreadable result.");
  return parsed.data;
}

export type ImportCountKey =
  "http" | "graphql" | "environments" | "folders" | "schemas" | "integrations" | "variables" | "secrets";

export const IMPORT_COUNT_LABELS: readonly { key: ImportCountKey; label: string }[] = Object.freeze([
  { key: "http", label: "HTTP requests" },
  { key: "graphql", label: "GraphQL requests" },
  { key: "folders", label: "Folders" },
  { key: "environments", label: "Environments" },
  { key: "variables", label: "Variables" },
  { key: "secrets", label: "Secrets stored securely" },
  { key: "schemas", label: "Schemas" },
  { key: "integrations", label: "Integrations" },
]);

export interface ImportReport {
  adapter: string;
  counts: Record<ImportCountKey, number>;
  diagnostics: ImportDiagnostic[];
}

const variablesOf = (record: Record<string, unknown>): unknown[] =>
  Array.isArray(record.variables) ? record.variables : [];

export function summarizeImport(result: NormalizedImportResult): ImportReport {
  const counts: Record<ImportCountKey, number> = {
    http: 0,
    graphql: 0,
    environments: 0,
    folders: 0,
    schemas: 0,
    integrations: 0,
    variables: variablesOf(result.workspace).length,
    secrets: result.secrets.length,
  };
  for (const resource of result.resources) {
    switch (resource.kind) {
      case "http":
      case "graphql":
        counts[resource.kind] += 1;
        break;
      case "environment":
        counts.environments += 1;
        counts.variables += variablesOf(resource).length;
        break;
      case "folder":
        counts.folders += 1;
        break;
      case "schema":
      case "api-schema":
        counts.schemas += 1;
        break;
      case "integration":
        counts.integrations += 1;
        break;
    }
  }
  return { adapter: result.adapter ?? "import", counts, diagnostics: result.diagnostics };
}
