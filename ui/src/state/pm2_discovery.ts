// One PM2 discovery answer per server for as long as the application runs: the server is asked
// only while there is none, and every view waiting for it is told when it arrives. A failed
// discovery leaves no answer.
import { useEffect, useState } from "react";
import { processesApi } from "../api/processes";

const answers = new Map<string, { binaries: unknown[] }>();
const asking = new Map<string, Promise<void>>();
const waiting = new Set<() => void>();

function ask(serverId: string): void {
  if (answers.has(serverId) || asking.has(serverId)) return;
  const request = processesApi
    .pm2Discover(serverId)
    .then(
      (answer) => {
        answers.set(serverId, answer);
        waiting.forEach((tell) => tell());
      },
      () => {},
    )
    .finally(() => asking.delete(serverId));
  asking.set(serverId, request);
}

// Whether the server has at least one PM2 installation, as far as is known now.
export function useHasPm2(serverId: string): boolean {
  const [, setVersion] = useState(0);
  useEffect(() => {
    const tell = () => setVersion((v) => v + 1);
    waiting.add(tell);
    ask(serverId);
    return () => {
      waiting.delete(tell);
    };
  }, [serverId]);
  return (answers.get(serverId)?.binaries.length ?? 0) > 0;
}
