import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "./button";
import { PopoverContainerProvider } from "./popover";

const FIRST_FIELD = "[autofocus], input:not([disabled]), textarea:not([disabled]), [contenteditable='true']";

export interface ModalDialogProps {
  title: string;
  onClose: () => void;
  initialFocus?: "first-field" | "dialog";
  className?: string;
  children?: ReactNode;
}

/**
 * A native dialog shown modally while mounted. It never closes itself: Escape and a click on
 * the backdrop ask the caller through `onClose`, and the caller unmounts it.
 */
export function ModalDialog({ title, onClose, initialFocus = "first-field", className, children }: ModalDialogProps) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const [container, setContainer] = useState<HTMLDialogElement | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const initialFocusRef = useRef(initialFocus);
  const attach = useCallback((element: HTMLDialogElement | null) => {
    dialogRef.current = element;
    setContainer(element);
  }, []);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) dialog.showModal();
    const frame = requestAnimationFrame(() => {
      const target = initialFocusRef.current === "dialog" ? dialog : dialog.querySelector<HTMLElement>(FIRST_FIELD);
      target?.focus({ preventScroll: true });
    });
    const onCancel = (event: Event) => {
      event.preventDefault();
      onCloseRef.current();
    };
    dialog.addEventListener("cancel", onCancel);
    return () => {
      cancelAnimationFrame(frame);
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
      previous?.focus({ preventScroll: true });
    };
  }, []);

  const onClick = (event: MouseEvent<HTMLDialogElement>) => {
    const dialog = dialogRef.current;
    if (!dialog || event.target !== dialog) return;
    const box = dialog.getBoundingClientRect();
    const inside =
      event.clientX >= box.left &&
      event.clientX <= box.right &&
      event.clientY >= box.top &&
      event.clientY <= box.bottom;
    if (!inside) onClose();
  };

  return (
    <dialog
      ref={attach}
      tabIndex={-1}
      aria-label={title}
      onClick={onClick}
      className={mergeClassNames(
        "ui-modal m-auto w-ui-dialog max-w-full overflow-visible rounded-ui-xl border border-border bg-yorl-overlay p-ui-0 font-ui text-content-primary shadow-popover outline-none",
        className,
      )}
    >
      <PopoverContainerProvider container={container}>
        <div className="flex shrink-0 items-center justify-between border-b border-border px-ui-5 py-ui-3">
          <h2 className="text-ui-lg font-medium">{title}</h2>
          <Button type="button" variant="ghost" size="icon" aria-label="Close dialog" onClick={onClose}>
            <X aria-hidden="true" className="size-ui-4" />
          </Button>
        </div>
        {children}
      </PopoverContainerProvider>
    </dialog>
  );
}
