// The keys of rows and controls with an action on its way. Each key keeps its spinner until its own
// action has ended, whatever the actions of other keys do.
import { useMemo, useState } from "react";

export interface BusyKeys {
  busy: ReadonlySet<string>;
  mark(key: string, on: boolean): void;
  // Marks the key; false when it is marked already.
  hold(key: string): boolean;
  release(key: string): void;
  // Marks the key while the work runs, and answers the work's promise.
  during<T>(key: string, work: () => Promise<T>): Promise<T>;
}

export function useBusyKeys(): BusyKeys {
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  // Read by `hold`, so that two quick clicks see the first one's mark before the screen is drawn again.
  const [held] = useState(() => new Set<string>());
  const actions = useMemo(() => {
    const mark = (key: string, on: boolean) => {
      if (on) held.add(key);
      else held.delete(key);
      setBusy((b) => {
        const next = new Set(b);
        if (on) next.add(key);
        else next.delete(key);
        return next;
      });
    };
    return {
      mark,
      hold(key: string) {
        if (held.has(key)) return false;
        mark(key, true);
        return true;
      },
      release: (key: string) => mark(key, false),
      during<T>(key: string, work: () => Promise<T>) {
        mark(key, true);
        return work().finally(() => mark(key, false));
      },
    };
  }, [held]);
  return { busy, ...actions };
}
