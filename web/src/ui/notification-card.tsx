import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import type { HTMLAttributes, ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "./button";

export type NotificationVariant = "info" | "success" | "warning" | "error";

const ICONS = {
  info: <Info aria-hidden="true" className="size-ui-4 shrink-0 text-action-brand" />,
  success: <CircleCheck aria-hidden="true" className="size-ui-4 shrink-0 text-accent-emerald" />,
  warning: <TriangleAlert aria-hidden="true" className="size-ui-4 shrink-0 text-accent-orange" />,
  error: <CircleAlert aria-hidden="true" className="size-ui-4 shrink-0 text-accent-red" />,
} satisfies Record<NotificationVariant, ReactNode>;

export interface NotificationCardProps extends Omit<HTMLAttributes<HTMLElement>, "title" | "children" | "role"> {
  title: string;
  children?: ReactNode;
  actions?: ReactNode;
  variant?: NotificationVariant;
  onClose: () => void;
  className?: string;
}

export function NotificationCard({
  title,
  children,
  actions,
  variant = "info",
  onClose,
  className,
  ...rest
}: NotificationCardProps) {
  const error = variant === "error";
  return (
    <section
      {...rest}
      role={error ? "alert" : "status"}
      aria-live={error ? "assertive" : "polite"}
      className={mergeClassNames(
        "ui-notification pointer-events-auto rounded-ui-lg border border-border bg-yorl-overlay p-ui-4 font-ui text-ui-sm text-content-secondary shadow-popover",
        error && "ui-notification-error",
        className,
      )}
    >
      <div className="flex items-center gap-ui-2">
        {ICONS[variant]}
        <h2
          className={mergeClassNames("min-w-0 flex-1 font-medium", error ? "text-accent-red" : "text-content-primary")}
        >
          {title}
        </h2>
        <Button type="button" variant="ghost" size="icon" aria-label={`Dismiss ${title}`} onClick={onClose}>
          <X aria-hidden="true" className="size-ui-4" />
        </Button>
      </div>
      {children !== undefined && children !== null && (
        <div className="mt-ui-1 space-y-ui-2 break-words">{children}</div>
      )}
      {actions !== undefined && actions !== null && (
        <div className="mt-ui-2 flex flex-wrap items-center gap-ui-2">{actions}</div>
      )}
    </section>
  );
}
