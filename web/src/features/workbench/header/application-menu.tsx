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
import { useRef, useState, type ComponentType, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { useApplicationServices } from "@/services";
import { mergeClassNames } from "@/lib/class-names";
import { useExtensionRegistry, type MenuItemRecord } from "@/features/extensions";
import { Button, Menu, MenuGroup, MenuItem, ModalDialog, Tooltip, useToast, type NotificationVariant } from "@/ui";
import { useWorkbenchApplication } from "../application-context";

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

export function ApplicationMenu() {
  const { workspaceShell } = useApplicationServices();
  const registry = useExtensionRegistry();
  const navigate = useNavigate();
  const { notify } = useToast();
  const { version, state, controller } = useWorkbenchApplication();
  const [open, setOpen] = useState(false);
  const running = useRef(new Set<string>());
  const [runningList, setRunningList] = useState<readonly string[]>([]);
  const [dialog, setDialog] = useState<ExtensionDialog | null>(null);
  const pending = updatePending(state.phase);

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
      controller.present();
    } else {
      void controller.check();
    }
  };

  const checking = state.phase === "checking";
  const icon = (item: MenuItemRecord): ReactNode => {
    const Icon = (item.icon as LucideIcon | undefined) ?? Puzzle;
    return <Icon aria-hidden="true" className="size-ui-4" />;
  };

  return (
    <>
      <Menu
        label="Application menu"
        open={open}
        onOpenChange={setOpen}
        side="right"
        align="end"
        className="w-ui-application-menu"
        trigger={
          <Tooltip content="More" suppressed={open} side="right">
            <Button type="button" variant="ghost" size="icon" aria-label="More" className="relative">
              <Ellipsis aria-hidden="true" className="size-ui-4" />
              {pending && (
                <span
                  aria-label="Update available"
                  className="absolute right-ui-1 top-ui-1 size-ui-1-5 rounded-full bg-action-brand"
                />
              )}
            </Button>
          </Tooltip>
        }
      >
        {HELP_LINKS.map((link) => {
          const Icon = link.icon;
          return (
            <MenuItem
              key={link.label}
              icon={<Icon aria-hidden="true" className="size-ui-4" />}
              trailing={<ExternalLink aria-hidden="true" className="size-ui-3" />}
              onSelect={() => openLink(link.url)}
            >
              {link.label}
            </MenuItem>
          );
        })}
        {registry.menuItems.length > 0 && (
          <MenuGroup label="Extension actions" className="mt-ui-1 border-t border-border-subtle pt-ui-1">
            {registry.menuItems.map((item) => (
              <MenuItem
                key={`${item.moduleId}.${item.id}`}
                disabled={runningList.includes(`${item.moduleId}.${item.id}`)}
                icon={icon(item)}
                trailing={item.action.type === "link" && <ExternalLink aria-hidden="true" className="size-ui-3" />}
                onSelect={() => void runItem(item)}
              >
                {item.label}
              </MenuItem>
            ))}
          </MenuGroup>
        )}
        <div className="mt-ui-1 border-t border-border-subtle pt-ui-1">
          <MenuItem
            disabled={checking}
            icon={<RefreshCw aria-hidden="true" className={mergeClassNames("size-ui-4", checking && "animate-spin")} />}
            trailing={
              pending && <CircleArrowUp aria-label="Update available" className="size-ui-4 text-action-brand" />
            }
            textValue={`Version v${version}`}
            onSelect={onVersion}
          >
            Version <span className="font-code">v{version}</span>
          </MenuItem>
        </div>
      </Menu>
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
