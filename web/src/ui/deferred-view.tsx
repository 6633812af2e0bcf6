// A view whose code is fetched the first time it is shown, so the start of the window carries only
// what the first paint needs. While the code arrives the view's region says so quietly; when it
// cannot arrive (a chunk missing from the build, a failed read of the embedded file) the region
// says that and offers to try again, instead of staying blank.
import {
  Component,
  lazy,
  Suspense,
  useState,
  type ComponentType,
  type LazyExoticComponent,
  type ReactNode,
} from "react";
import { Button } from "./button";

export const VIEW_LOAD_FAILED = "Could not load this view.";

/** A failure to fetch a view's code, told apart from a fault of the view once it runs. */
class ViewLoadError extends Error {}

/** The quiet placeholder of a view whose code is on its way; it fills the region it stands in. */
export function ViewLoading() {
  return (
    <p
      role="status"
      data-view-loading=""
      className="flex min-h-0 flex-1 items-center justify-center p-ui-3 text-ui-sm text-content-tertiary"
    >
      Loading…
    </p>
  );
}

interface BoundaryProps {
  onRetry: () => void;
  children: ReactNode;
}

class LoadBoundary extends Component<BoundaryProps, { failed: Error | null }> {
  state = { failed: null as Error | null };

  static getDerivedStateFromError(failed: unknown) {
    return { failed: failed instanceof Error ? failed : new Error(String(failed)) };
  }

  render() {
    const { failed } = this.state;
    // A fault of the loaded view itself is not ours to hide: it goes on to the boundary above.
    if (failed !== null && !(failed instanceof ViewLoadError)) throw failed;
    if (failed === null) return this.props.children;
    return (
      <div role="alert" className="flex min-h-0 flex-1 flex-col items-center justify-center gap-ui-2 p-ui-3 text-ui-sm">
        <p className="text-content-secondary">{VIEW_LOAD_FAILED}</p>
        <Button
          variant="secondary"
          size="sm"
          onClick={() => {
            this.setState({ failed: null });
            this.props.onRetry();
          }}
        >
          Try again
        </Button>
      </div>
    );
  }
}

export interface DeferredViewOptions {
  /** What stands in while the code arrives; a dialog, drawn over the page, shows nothing. */
  fallback?: ReactNode;
}

/**
 * The component `load` resolves to, fetched on its first render. A failed fetch is not kept:
 * "Try again" fetches anew, and once one fetch succeeds every later mount renders at once.
 */
export function deferredView<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { fallback = <ViewLoading /> }: DeferredViewOptions = {},
): ComponentType<P> {
  let current: LazyExoticComponent<ComponentType<P>> | null = null;
  const fresh = () =>
    (current = lazy(() =>
      load().then(
        (component) => ({ default: component }),
        (failure: unknown) => {
          current = null;
          throw new ViewLoadError(failure instanceof Error ? failure.message : String(failure));
        },
      ),
    ));
  function DeferredView(props: P) {
    const [View, setView] = useState(() => current ?? fresh());
    return (
      <LoadBoundary
        onRetry={() => {
          const next = fresh();
          setView(() => next);
        }}
      >
        <Suspense fallback={fallback}>
          <View {...props} />
        </Suspense>
      </LoadBoundary>
    );
  }
  return DeferredView;
}
