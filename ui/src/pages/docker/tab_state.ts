// What the Docker tabs keep alike: their listing.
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
