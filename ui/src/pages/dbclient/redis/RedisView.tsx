// The Redis view of an open, tested Redis connection: Keys, Console and Statistics over db0 to
// db15. The INFO report is read on opening (for the key counts beside each database), after each
// console command and, while Statistics is shown and the window is visible, every 5 s.
import { useCallback, useEffect, useState } from "react";
import { dbclientApi, type DbConnection, type RedisInfoSection } from "../../../api/dbclient";
import type { Server } from "../../../api/servers";
import { errorText } from "../../../ipc";
import { useNewestOnly } from "../../../state/newest_only";
import { ConsoleTab } from "./ConsoleTab";
import { KeysTab } from "./KeysTab";
import { DATABASES, databaseLabel, keyspaceCounts, STATS_REFRESH_MS } from "./redis_rules";
import { StatsTab } from "./StatsTab";
import "./redis.css";

type View = "keys" | "console" | "stats";
const VIEWS: [View, string][] = [
  ["keys", "Keys"],
  ["console", "Console"],
  ["stats", "Statistics"],
];

export function RedisView(props: { server: Server; connection: DbConnection }) {
  const { connection } = props;
  const [view, setView] = useState<View>("keys");
  const [dbn, setDbn] = useState(0);
  const [info, setInfo] = useState<RedisInfoSection[] | null>(null);
  const [infoError, setInfoError] = useState<string | null>(null);
  const newest = useNewestOnly();
  const readInfo = useCallback(
    (db: number) => {
      const current = newest();
      dbclientApi.redisInfo(connection.id, db).then(
        (sections) => {
          if (!current()) return;
          setInfo(sections);
          setInfoError(null);
        },
        (reason) => current() && setInfoError(errorText(reason)),
      );
    },
    [connection.id, newest],
  );
  useEffect(() => readInfo(0), [readInfo]);
  useEffect(() => {
    if (view !== "stats") return;
    readInfo(dbn);
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") readInfo(dbn);
    }, STATS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [view, dbn, readInfo]);
  const counts = keyspaceCounts(info ?? []);
  return (
    <div className="dbc-redis">
      <div className="row dbc-redis-bar">
        <div className="segmented" role="tablist" aria-label="Redis views">
          {VIEWS.map(([v, label]) => (
            <button key={v} role="tab" aria-selected={view === v} className={view === v ? "on" : ""} onClick={() => setView(v)}>
              {label}
            </button>
          ))}
        </div>
        <span className="spacer" />
        <select className="select" aria-label="Redis database" value={dbn} onChange={(e) => setDbn(Number(e.target.value))}>
          {DATABASES.map((n) => (
            <option key={n} value={n}>
              {databaseLabel(n, counts)}
            </option>
          ))}
        </select>
      </div>
      <div className="dbc-redis-body" hidden={view !== "keys"}>
        <KeysTab key={dbn} connection={connection} dbn={dbn} />
      </div>
      <div className="dbc-redis-body" hidden={view !== "console"}>
        <ConsoleTab connection={connection} dbn={dbn} onRan={() => readInfo(dbn)} />
      </div>
      {view === "stats" && (
        <div className="dbc-redis-body">
          <StatsTab info={info} error={infoError} />
        </div>
      )}
    </div>
  );
}
