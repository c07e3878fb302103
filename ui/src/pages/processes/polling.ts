// Reading a tab's data now and on a timer while the tab is shown; only the newest answer writes.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { usePollWhileShown } from "../../state/poll_while_shown";

export interface Polled<T> {
  data: T | null;
  error: string | null;
  fetchNow: () => void;
}

// With `skipOverlap`, a fetch that would start while another is on its way is skipped.
export function usePolled<T>(read: () => Promise<T>, everyMs: number, active: boolean, skipOverlap: boolean): Polled<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);
  const begin = useNewestOnly();
  const readRef = useRef(read);
  readRef.current = read;

  const fetchNow = useCallback(
    (fromTimer = false) => {
      if (fromTimer && skipOverlap && inFlight.current) return;
      inFlight.current = true;
      const newest = begin();
      readRef.current().then(
        (answer) => {
          if (newest()) {
            setData(answer);
            setError(null);
          }
        },
        (reason) => newest() && setError(errorText(reason)),
      ).finally(() => {
        if (newest()) inFlight.current = false;
      });
    },
    [begin, skipOverlap],
  );

  useEffect(() => {
    if (active) fetchNow(true);
  }, [active, fetchNow]);
  usePollWhileShown(() => fetchNow(true), everyMs, active);

  return { data, error, fetchNow: useCallback(() => fetchNow(false), [fetchNow]) };
}
