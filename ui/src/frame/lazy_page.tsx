// A page whose code loads the first time it is shown, so that the window starts with only the
// frame, the lock screen and the library. A part of a page can load the same way, with its own
// stand-in while it loads.
import { lazy, Suspense, type ComponentType, type ReactNode } from "react";

export function lazyPage<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: ReactNode = <div className="muted">Loading…</div>,
): ComponentType<P> {
  const Page = lazy(async () => ({ default: await load() }));
  return function LazyPage(props: P) {
    return (
      <Suspense fallback={fallback}>
        <Page {...props} />
      </Suspense>
    );
  };
}
