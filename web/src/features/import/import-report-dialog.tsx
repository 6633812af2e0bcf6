// What an import brought in, and what it left out or changed on the way.
import { Button, ModalDialog } from "@/ui";
import { IMPORT_COUNT_LABELS, type ImportDiagnostic, type ImportReport } from "./import-result";

export interface ImportReportDialogProps {
  report: ImportReport;
  onClose(): void;
}

interface DiagnosticGroup {
  code: string;
  message: string;
  items: ImportDiagnostic[];
}

/** Diagnostics of the same code and message together, in the order each pair first appears. */
export function groupDiagnostics(diagnostics: readonly ImportDiagnostic[]): DiagnosticGroup[] {
  const groups = new Map<string, DiagnosticGroup>();
  for (const diagnostic of diagnostics) {
    const key = JSON.stringify([diagnostic.code, diagnostic.message]);
    const group = groups.get(key);
    if (group) group.items.push(diagnostic);
    else groups.set(key, { code: diagnostic.code, message: diagnostic.message, items: [diagnostic] });
  }
  return [...groups.values()];
}

export function ImportReportDialog({ report, onClose }: ImportReportDialogProps) {
  const counts = IMPORT_COUNT_LABELS.filter(({ key }) => report.counts[key] > 0);
  const groups = groupDiagnostics(report.diagnostics);
  return (
    <ModalDialog title="Import complete" onClose={onClose} initialFocus="dialog">
      <div className="space-y-ui-4 p-ui-5 text-ui-sm">
        <p>Imported resources have been saved.</p>
        {counts.length > 0 && (
          <dl className="grid grid-cols-[1fr_auto] gap-x-ui-4 gap-y-ui-1">
            {counts.map(({ key, label }) => (
              <div key={key} className="contents">
                <dt className="text-content-secondary">{label}</dt>
                <dd className="text-right font-code">{report.counts[key]}</dd>
              </div>
            ))}
          </dl>
        )}
        {groups.length > 0 ? (
          <section className="space-y-ui-2">
            <h3 className="font-medium">{`Warnings and unsupported features (${report.diagnostics.length})`}</h3>
            {groups.map((group) => (
              <details
                key={`${group.code}\u0000${group.message}`}
                className="rounded-ui-md border border-border p-ui-2"
              >
                <summary className="cursor-pointer">{`${group.message} (${group.items.length})`}</summary>
                <ul className="mt-ui-1 space-y-ui-1 font-code text-ui-xs text-content-secondary">
                  {group.items.map((item, index) => (
                    <li key={index}>{item.sourcePath ?? item.resourceId ?? item.code}</li>
                  ))}
                </ul>
              </details>
            ))}
          </section>
        ) : (
          <p className="text-content-secondary">No unsupported features found.</p>
        )}
        <div className="flex justify-end">
          <Button type="button" variant="brand" onClick={onClose}>
            Done
          </Button>
        </div>
      </div>
    </ModalDialog>
  );
}
