// Under load the back end's answers arrive in any order. Where the same piece of state is asked
// for again before the last answer came (a refresh, an event-triggered reload, a timer), only the
// newest request may write its answer: an older one landing last would show what is no longer so.
import { useEffect, useState } from "react";
import { listen } from "../ipc";

export interface NewestOnly {
  // Starts a request; the check it returns says whether that request is still the newest.
  begin(): () => boolean;
  // Drops every answer still on its way, as when the view that asked is gone.
  drop(): void;
}

function newestOnly(): NewestOnly {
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

// A value read now and again on each `event`, newest answer only. A failed read keeps the last
// value; a read that should clear it answers null instead of failing.
export function useReadOnEvent<T>(read: () => Promise<T>, event: string): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    const gate = newestOnly();
    const load = () => {
      const newest = gate.begin();
      read().then((answer) => newest() && setValue(answer), () => {});
    };
    load();
    const unlisten = listen(event, load);
    return () => {
      gate.drop();
      void unlisten.then((off) => off());
    };
  }, [read, event]);
  return value;
}
