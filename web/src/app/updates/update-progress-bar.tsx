export function UpdateProgressBar({
  label,
  value,
  maximum = 100,
}: {
  label: string;
  value?: number;
  maximum?: number;
}) {
  const max = Number.isFinite(maximum) && maximum > 0 ? maximum : 100;
  const current = value !== undefined && Number.isFinite(value) ? Math.min(max, Math.max(0, value)) : undefined;
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={current}
      className="relative h-ui-1 w-full overflow-hidden rounded-full bg-yorl-highlight"
    >
      {current === undefined ? (
        <div className="ui-progress-indeterminate absolute inset-y-0 w-1/3 rounded-full bg-action-brand" />
      ) : (
        <div className="h-full rounded-full bg-action-brand" style={{ width: `${(current / max) * 100}%` }} />
      )}
    </div>
  );
}
