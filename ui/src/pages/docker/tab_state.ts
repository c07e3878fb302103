// What the Docker tabs keep alike: their listing, and the rows with an action on its way.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";

export interface Listing<T> {
  list: T[] | null;
  error: string | null;
  load: () => void;
}

// Read when the tab opens and on every `load`, newest answer only; the length goes to the tab's
// label. `complete`, when given, fills in what a second, slower reading knows; its answer
// replaces the list while that listing is still the newest, and its failure changes nothing.
export function useListing<T>(read: () => Promise<T[]>, onCount: (n: number) => void, complete?: (list: T[]) => Promise<T[]>): Listing<T> {
  const [list, setList] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const newest = useNewestOnly();
  const load = useCallback(() => {
    const current = newest();
    read().then(
      (items) => {
        if (!current()) return;
        setList(items);
        setError(null);
        onCount(items.length);
        complete?.(items).then(
          (more) => current() && setList(more),
          () => {},
        );
      },
      (reason) => current() && setError(errorText(reason)),
    );
  }, [read, newest, onCount, complete]);
  useEffect(load, [load]);
  return { list, error, load };
}

export interface BusyRows {
  busy: (key: string) => boolean;
  // Marks the row while the work runs, and answers the work's promise.
  during: <T>(key: string, work: () => Promise<T>) => Promise<T>;
}

// Each row keeps its spinner until its own action has ended, whatever other rows' actions do.
export function useBusyRows(): BusyRows {
  const [rows, setRows] = useState<ReadonlySet<string>>(() => new Set());
  const mark = useCallback(
    (key: string, on: boolean) =>
      setRows((b) => {
        const next = new Set(b);
        if (on) next.add(key);
        else next.delete(key);
        return next;
      }),
    [],
  );
  return {
    busy: (key) => rows.has(key),
    during: (key, work) => {
      mark(key, true);
      return work().finally(() => mark(key, false));
    },
  };
}
