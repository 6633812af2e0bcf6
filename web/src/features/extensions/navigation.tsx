import { Blocks, ChevronLeft } from "lucide-react";
import { Link, useLocation } from "react-router";
import { mergeClassNames as cn } from "@/lib/class-names";
import { useExtensionRegistry } from "./context";

// The bar above the routes that leads to extension pages; absent while no page asks for it.
export function ExtensionNavigation() {
  const registry = useExtensionRegistry();
  const { pathname } = useLocation();
  const navigable = registry.pages.filter((page) => page.navigation !== undefined);
  if (navigable.length === 0) return null;
  const insideExtension = pathname.startsWith("/extensions/");
  return (
    <nav
      aria-label="Application extensions"
      className="flex h-control-lg shrink-0 items-center gap-2 border-b border-border-subtle px-3 text-sm"
    >
      {insideExtension ? (
        <Link to="/workbench" className="flex items-center gap-1 text-content-secondary hover:text-content-primary">
          <ChevronLeft aria-hidden className="size-4" />
          Workbench
        </Link>
      ) : (
        <span className="flex items-center gap-1 text-content-secondary">
          <Blocks aria-hidden className="size-4 text-action-brand" />
          Extensions
        </span>
      )}
      {navigable.map((page) => (
        <Link
          key={page.fullPath}
          to={page.fullPath}
          aria-current={pathname === page.fullPath ? "page" : undefined}
          className={cn(
            "rounded px-2 py-1 text-content-secondary hover:text-content-primary",
            pathname === page.fullPath && "bg-yorl-highlight text-content-primary",
          )}
        >
          {page.navigation!.label}
        </Link>
      ))}
    </nav>
  );
}
