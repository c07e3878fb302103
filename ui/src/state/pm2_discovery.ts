// The one store of PM2 discoveries: the last answer per server for as long as the front end runs.
// Every screen that shows PM2 (the Processes page's tab, the Runtimes section, the overview tile)
// reads it; a server is discovered once unless a screen asks again, and storing an answer tells
// every screen that waits for it. A failed discovery leaves the stored answer as it was.
import { useEffect, useState } from "react";
import { pm2Api, type Pm2DiscoverReply } from "../api/pm2";
import { errorText } from "../ipc";

const answers = new Map<string, Pm2DiscoverReply>();
const asking = new Map<string, Promise<Pm2DiscoverReply>>();
const listeners = new Set<() => void>();

function tell(): void {
  listeners.forEach((listener) => listener());
}

// Runs a discovery now and stores its answer.
export function discover(serverId: string): Promise<Pm2DiscoverReply> {
  const running = asking.get(serverId);
  if (running) return running;
  const request = pm2Api
    .discover(serverId)
    .then((answer) => {
      answers.set(serverId, answer);
      tell();
      return answer;
    })
    .finally(() => asking.delete(serverId));
  asking.set(serverId, request);
  return request;
}

export function storedDiscovery(serverId: string): Pm2DiscoverReply | null {
  return answers.get(serverId) ?? null;
}

// The stored answer for the server (discovered once when there is none) and the failure text of
// that first discovery.
export function usePm2Discovery(serverId: string): { discovery: Pm2DiscoverReply | null; error: string | null } {
  const [, setVersion] = useState(0);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const listener = () => setVersion((v) => v + 1);
    listeners.add(listener);
    setError(null);
    if (!answers.has(serverId))
      discover(serverId).catch((reason) => {
        if (live) setError(errorText(reason));
      });
    return () => {
      live = false;
      listeners.delete(listener);
    };
  }, [serverId]);
  return { discovery: answers.get(serverId) ?? null, error };
}

// Whether the server has at least one PM2 program, as far as is known now.
export function useHasPm2(serverId: string): boolean {
  return (usePm2Discovery(serverId).discovery?.binaries.length ?? 0) > 0;
}

// For tests: forget every answer.
export function clearPm2Discoveries(): void {
  answers.clear();
  asking.clear();
}
