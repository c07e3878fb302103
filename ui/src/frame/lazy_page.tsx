// A page whose code loads the first time it is shown, so that the window starts with only the
// frame, the lock screen and the library.
import { lazy, Suspense, type ComponentType } from "react";

export function lazyPage<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Page = lazy(async () => ({ default: await load() }));
  return function LazyPage(props: P) {
    return (
      <Suspense fallback={<div className="page-loading muted">Loading…</div>}>
        <Page {...props} />
      </Suspense>
    );
  };
}
