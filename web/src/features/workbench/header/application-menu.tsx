// The "More" menu: help links, the items that extension modules contribute, and the version
// entry that checks for an update or presents a pending one.
import {
  BookOpen,
  Bug,
  CircleArrowUp,
  Ellipsis,
  ExternalLink,
  GitFork,
  House,
  Megaphone,
  MessageSquarePlus,
  Puzzle,
  RefreshCw,
  type LucideIcon,
} from "lucide-react";
import { useRef, useState, type ComponentType, type KeyboardEvent, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { useApplicationServices } from "@/app/services-context";
import { useUpdate } from "@/app/updates";
import { mergeClassNames } from "@/lib/class-names";
import { useExtensionRegistry, type MenuItemRecord } from "@/features/extensions";
import { Button, ModalDialog, Popover, PopoverContent, PopoverTrigger, useToast, type NotificationVariant } from "@/ui";

export interface HelpLink {
  label: string;
  url: string;
  icon: LucideIcon;
}

export const HELP_LINKS: readonly HelpLink[] = Object.freeze([
  { label: "Documentation", url: "https://yorl.dev/docs", icon: BookOpen },
  { label: "What’s new", url: "https://yorl.dev/changelog", icon: Megaphone },
  { label: "Report a bug", url: "https://github.com/yorl-dev/yorl/issues", icon: Bug },
  {
    label: "Feedback / Request a feature",
    url: "https://github.com/yorl-dev/yorl/discussions",
    icon: MessageSquarePlus,
  },
  { label: "GitHub", url: "https://github.com/yorl-dev/yorl", icon: GitFork },
  { label: "Homepage", url: "https://yorl.dev", icon: House },
]);

const PENDING = new Set(["available", "downloading", "downloaded", "installing", "installed"]);

export function updatePending(phase: string): boolean {
  return PENDING.has(phase);
}

export interface ExtensionDialog {
  title: string;
  component: ComponentType<{ onClose: () => void }>;
}

export interface MenuActionContext {
  notify(toast: { title: string; description?: string; variant?: NotificationVariant }): void;
  openDialog(dialog: ExtensionDialog): void;
  openPage(pageId: string): void;
}

interface UpdateActions {
  check?: () => unknown;
  present?: () => unknown;
}

const ITEM =
  "ui-focus-ring flex w-full items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1-5 text-left text-ui-sm text-content-secondary hover:bg-yorl-highlight hover:text-content-primary disabled:pointer-events-none disabled:opacity-ui-disabled";

function moveFocus(event: KeyboardEvent<HTMLDivElement>) {
  const keys = ["ArrowDown", "ArrowUp", "Home", "End"];
  if (!keys.includes(event.key)) return;
  event.preventDefault();
  const items = [...event.currentTarget.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  const last = items.length - 1;
  const next =
    event.key === "Home"
      ? 0
      : event.key === "End"
        ? last
        : event.key === "ArrowDown"
          ? at < 0 || at === last
            ? 0
            : at + 1
          : at <= 0
            ? last
            : at - 1;
  items[next]?.focus();
}

export function ApplicationMenu() {
  const { workspaceShell } = useApplicationServices();
  const registry = useExtensionRegistry();
  const navigate = useNavigate();
  const { notify } = useToast();
  const { version, state, controller } = useUpdate();
  const [open, setOpen] = useState(false);
  const running = useRef(new Set<string>());
  const [runningList, setRunningList] = useState<readonly string[]>([]);
  const [dialog, setDialog] = useState<ExtensionDialog | null>(null);
  const pending = updatePending(state.phase);
  const updates = controller as unknown as UpdateActions;

  const openLink = (url: string) => {
    setOpen(false);
    workspaceShell.openExternalUrl(url).catch(() => {
      notify({ title: "Could not open link", description: "Try opening the link again.", variant: "error" });
    });
  };

  const context = (item: MenuItemRecord): MenuActionContext => ({
    notify: (toast) => notify({ variant: "info", ...toast }),
    openDialog: (next) => setDialog(next),
    openPage: (pageId) => {
      const page = registry.pages.find((p) => p.moduleId === item.moduleId && p.id === pageId);
      if (!page) throw new Error("Unknown extension page");
      void navigate(page.fullPath);
    },
  });

  const runItem = async (item: MenuItemRecord) => {
    const key = `${item.moduleId}.${item.id}`;
    if (running.current.has(key)) return;
    setOpen(false);
    if (item.action.type === "link") {
      openLink(item.action.url);
      return;
    }
    running.current.add(key);
    setRunningList([...running.current]);
    try {
      await (item.action.run as (context: MenuActionContext) => unknown)(context(item));
    } catch {
      notify({
        title: "Extension action failed",
        description: `${item.label} could not be completed. Try again.`,
        variant: "error",
      });
    } finally {
      running.current.delete(key);
      setRunningList([...running.current]);
    }
  };

  const onVersion = () => {
    setOpen(false);
    if (state.phase === "disabled") {
      notify({
        title: "Automatic updates unavailable",
        description: "Automatic updates are not configured for this build.",
        variant: "info",
      });
    } else if (pending) {
      void Promise.resolve(updates.present?.()).catch(() => {});
    } else {
      void Promise.resolve(updates.check?.()).catch(() => {});
    }
  };

  const checking = state.phase === "checking";
  const icon = (item: MenuItemRecord): ReactNode => {
    const Icon = (item.icon as LucideIcon | undefined) ?? Puzzle;
    return <Icon aria-hidden="true" className="size-ui-4" />;
  };

  return (
    <>
      <Popover open={open} onOpenChange={setOpen}>
        <PopoverTrigger asChild>
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label="More"
            title="More"
            aria-haspopup="menu"
            aria-expanded={open}
            className="relative"
          >
            <Ellipsis aria-hidden="true" className="size-ui-4" />
            {pending && (
              <span
                aria-label="Update available"
                className="absolute right-ui-1 top-ui-1 size-ui-1-5 rounded-full bg-action-brand"
              />
            )}
          </Button>
        </PopoverTrigger>
        <PopoverContent
          side="right"
          align="end"
          role="menu"
          aria-label="Application menu"
          onKeyDown={moveFocus}
          className="w-ui-application-menu max-h-(--radix-popover-content-available-height) overflow-y-auto rounded-ui-lg border border-border bg-yorl-overlay p-ui-1 shadow-popover"
        >
          {HELP_LINKS.map((link) => {
            const Icon = link.icon;
            return (
              <button
                key={link.label}
                type="button"
                role="menuitem"
                className={ITEM}
                onClick={() => openLink(link.url)}
              >
                <Icon aria-hidden="true" className="size-ui-4" />
                <span className="min-w-0 flex-1 truncate">{link.label}</span>
                <ExternalLink aria-hidden="true" className="size-ui-3" />
              </button>
            );
          })}
          {registry.menuItems.length > 0 && (
            <div role="group" aria-label="Extension actions" className="mt-ui-1 border-t border-border-subtle pt-ui-1">
              {registry.menuItems.map((item) => (
                <button
                  key={`${item.moduleId}.${item.id}`}
                  type="button"
                  role="menuitem"
                  title={item.label}
                  disabled={runningList.includes(`${item.moduleId}.${item.id}`)}
                  className={ITEM}
                  onClick={() => void runItem(item)}
                >
                  {icon(item)}
                  <span className="min-w-0 flex-1 truncate">{item.label}</span>
                  {item.action.type === "link" && <ExternalLink aria-hidden="true" className="size-ui-3" />}
                </button>
              ))}
            </div>
          )}
          <div className="mt-ui-1 border-t border-border-subtle pt-ui-1">
            <button type="button" role="menuitem" disabled={checking} className={ITEM} onClick={onVersion}>
              <RefreshCw aria-hidden="true" className={mergeClassNames("size-ui-4", checking && "animate-spin")} />
              <span className="flex-1">
                Version <span className="font-code">v{version}</span>
              </span>
              {pending && <CircleArrowUp aria-label="Update available" className="size-ui-4 text-action-brand" />}
            </button>
          </div>
        </PopoverContent>
      </Popover>
      {dialog && (
        <ModalDialog title={dialog.title} onClose={() => setDialog(null)}>
          <div className="p-ui-5">
            <dialog.component onClose={() => setDialog(null)} />
          </div>
        </ModalDialog>
      )}
    </>
  );
}
