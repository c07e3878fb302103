// The beat of a page that reads again on a timer: it runs while the page says it is on screen, and
// skips its beats while the window itself is hidden.
import { useEffect, useRef } from "react";

export function usePollWhileShown(tick: () => void, everyMs: number, on: boolean): void {
  // The newest `tick` is called, without starting the timer again each time the page draws.
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") latest.current();
    }, everyMs);
    return () => clearInterval(timer);
  }, [on, everyMs]);
}
