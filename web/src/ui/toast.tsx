import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { NotificationCard, type NotificationVariant } from "./notification-card";

export interface Notification {
  /** Fixed ids name conditions that change over time; one-off messages leave it out. */
  id?: string;
  title: string;
  description?: ReactNode;
  variant?: NotificationVariant;
  /** Milliseconds; 0 keeps the card until it is dismissed. */
  duration?: number;
  actions?: ReactNode;
  /** Called after the card closed itself (its timer or its dismiss button). */
  onClose?: () => void;
}

type Entry = Notification & { id: string };

export interface ToastApi {
  notify: (notification: Notification) => string;
  dismiss: (id: string) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

const VISIBLE = 3;

/**
 * The height of a strip along the window's bottom edge, set on the document's root while the
 * strip is shown. The application frame ends that much higher and the notification stack
 * stands that much higher (components.css): the strip covers nothing, and nothing covers its
 * controls.
 */
export const BOTTOM_STRIP_HEIGHT = "--ui-bottom-strip-height";

/** Reserves the height of `strip`'s element, fixed to the bottom edge, while it is mounted. */
export function useBottomStrip(strip: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const element = strip.current;
    if (!element) return;
    const root = document.documentElement;
    const publish = () => root.style.setProperty(BOTTOM_STRIP_HEIGHT, `${element.offsetHeight}px`);
    publish();
    // The strip wraps to more lines in a narrower window.
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(publish) : undefined;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      root.style.removeProperty(BOTTOM_STRIP_HEIGHT);
    };
  }, [strip]);
}

function effectiveDuration({ duration, variant = "info" }: Notification): number {
  if (duration !== undefined) return duration;
  return variant === "warning" || variant === "error" ? 0 : 5000;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [entries, setEntries] = useState<readonly Entry[]>([]);

  const notify = useCallback((notification: Notification) => {
    const id = notification.id ?? crypto.randomUUID();
    const record: Entry = { ...notification, id };
    setEntries((list) => {
      const index = list.findIndex((entry) => entry.id === id);
      if (index < 0) return [...list, record];
      const next = list.slice();
      next[index] = record;
      return next;
    });
    return id;
  }, []);

  const dismiss = useCallback((id: string) => {
    setEntries((list) => (list.some((entry) => entry.id === id) ? list.filter((entry) => entry.id !== id) : list));
  }, []);

  const api = useMemo(() => ({ notify, dismiss }), [notify, dismiss]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div
        aria-label="Notifications"
        className="ui-notification-stack pointer-events-none fixed right-ui-4 z-50 flex max-h-full flex-col gap-ui-3 overflow-y-auto"
      >
        {entries.slice(0, VISIBLE).map((entry) => (
          <ToastItem key={entry.id} entry={entry} dismiss={dismiss} />
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error("ToastProvider is required");
  return api;
}

function ToastItem({ entry, dismiss }: { entry: Entry; dismiss: (id: string) => void }) {
  const duration = effectiveDuration(entry);
  const { title, description } = entry;
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const paused = hovered || focused;

  const latest = useRef(entry);
  latest.current = entry;
  const close = useCallback(() => {
    const current = latest.current;
    dismiss(current.id);
    current.onClose?.();
  }, [dismiss]);

  // New text (by identity) or a new duration starts the countdown again from the full time.
  const remaining = useRef(duration);
  const shown = useRef(false);
  useEffect(() => {
    if (shown.current) remaining.current = duration;
    shown.current = true;
  }, [duration, title, description]);

  // One timer while neither paused nor sticky; clearing it keeps the time that is left.
  useEffect(() => {
    if (paused || duration === 0) return;
    const started = Date.now();
    const timer = setTimeout(close, remaining.current);
    return () => {
      clearTimeout(timer);
      remaining.current = Math.max(0, remaining.current - (Date.now() - started));
    };
  }, [paused, duration, title, description, close]);

  const onBlur = (event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !event.currentTarget.contains(next)) setFocused(false);
  };

  return (
    <NotificationCard
      title={entry.title}
      variant={entry.variant}
      actions={entry.actions}
      onClose={close}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={onBlur}
    >
      {entry.description}
    </NotificationCard>
  );
}
