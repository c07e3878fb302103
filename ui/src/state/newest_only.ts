// Under load the back end's answers arrive in any order. Where the same piece of state is asked
// for again before the last answer came (a refresh, an event-triggered reload, a timer), only the
// newest request may write its answer: an older one landing last would show what is no longer so.
import { useEffect, useState } from "react";

export interface NewestOnly {
  // Starts a request; the check it returns says whether that request is still the newest.
  begin(): () => boolean;
  // Drops every answer still on its way, as when the view that asked is gone.
  drop(): void;
}

export function newestOnly(): NewestOnly {
  let newest = 0;
  return {
    begin() {
      const mine = ++newest;
      return () => mine === newest;
    },
    drop() {
      newest++;
    },
  };
}

// The same for a component's own loads: answers still on their way when it unmounts are dropped.
export function useNewestOnly(): NewestOnly["begin"] {
  const [gate] = useState(newestOnly);
  useEffect(() => gate.drop, [gate]);
  return gate.begin;
}
