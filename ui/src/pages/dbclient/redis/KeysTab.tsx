// The key browser of one database: keys listed by SCAN a bounded step at a time, the selected
// key's value beside the list, and new keys.
import { useState } from "react";
import { dbclientApi, type DbConnection, type RedisKeyEntry } from "../../../api/dbclient";
import { ErrorBox } from "../../../frame/dialogs";
import { Icon, Spinner } from "../../../frame/icons";
import { errorText } from "../../../ipc";
import { useNewestOnly } from "../../../state/newest_only";
import { formatSize } from "../../../state/server_facts";
import { NewKeyDialog } from "./NewKeyDialog";
import { entryCommands, entryFromReplies, expiryText, scanKeys } from "./redis_rules";
import { ValuePanel } from "./ValuePanel";

const BINARY_NAME = "This key name is not valid UTF-8 and cannot be opened here";

export function KeysTab(props: { connection: DbConnection; dbn: number }) {
  const { connection, dbn } = props;
  const [pattern, setPattern] = useState("");
  const [keys, setKeys] = useState<RedisKeyEntry[]>([]);
  const [next, setNext] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [scanned, setScanned] = useState("");
  const newest = useNewestOnly();

  const scan = (from: string, listed: RedisKeyEntry[], match: string) => {
    const current = newest();
    setScanning(true);
    setError(null);
    scanKeys((cursor) => dbclientApi.redisScan(connection.id, cursor, match, dbn), from, new Set(listed.map((k) => k.name))).then(
      (result) => {
        if (!current()) return;
        setKeys([...listed, ...result.added]);
        setNext(result.next);
        setScanning(false);
      },
      (reason) => {
        if (!current()) return;
        setError(errorText(reason));
        setScanning(false);
      },
    );
  };
  const startScan = () => {
    const match = pattern.trim();
    setScanned(match);
    setSelected(null);
    scan("0", [], match);
  };

  const replaceEntry = (name: string, entry: RedisKeyEntry | null) =>
    setKeys((list) => {
      if (entry === null) return list.filter((k) => k.name !== name);
      return list.some((k) => k.name === name) ? list.map((k) => (k.name === name ? entry : k)) : [entry, ...list];
    });
  // After a change: the key's type, expiry and size read again (a key that is gone leaves the list).
  const refreshEntry = (name: string) =>
    dbclientApi.redisExec(connection.id, entryCommands(name), dbn).then(
      (replies) => replaceEntry(name, entryFromReplies(name, replies)),
      () => {},
    );
  const removed = (name: string) => {
    replaceEntry(name, null);
    setSelected((s) => (s === name ? null : s));
  };

  return (
    <div className="dbc-redis-keys">
      <aside className="dbc-redis-list" aria-label="Keys">
        <div className="row dbc-redis-scan">
          <input
            className="input mono grow"
            aria-label="Key pattern"
            placeholder="pattern, e.g. user:*"
            value={pattern}
            onChange={(e) => setPattern(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && startScan()}
          />
          <button className="button primary" disabled={scanning} onClick={startScan}>
            {scanning && <Spinner />} Scan
          </button>
        </div>
        <div className="row">
          <span className="muted small grow">
            {next === null ? `db${dbn}` : `${keys.length} ${keys.length === 1 ? "key" : "keys"}${next === "0" ? "" : " so far"}`}
          </span>
          <button className="button" onClick={() => setCreating(true)}>
            <Icon name="add" size={14} /> New key
          </button>
        </div>
        {error !== null && <ErrorBox>{error}</ErrorBox>}
        <div className="dbc-redis-key-list">
          {next !== null && keys.length === 0 && !scanning && (
            <p className="muted small">{scanned === "" ? `db${dbn} holds no keys.` : `No key matches ${scanned}.`}</p>
          )}
          {keys.map((k) => (
            <button
              key={k.name}
              className={selected === k.name ? "dbc-table-item dbc-redis-key on" : "dbc-table-item dbc-redis-key"}
              disabled={k.binaryName}
              title={k.binaryName ? BINARY_NAME : k.name}
              onClick={() => setSelected(k.name)}
            >
              <span className="mono grow dbc-table-name dbc-redis-key-name">{k.name}</span>
              {k.ttl >= 0 && (
                <span title={expiryText(k.ttl)} className="muted">
                  <Icon name="clock" size={12} />
                </span>
              )}
              {k.bytes !== null && <span className="muted small">{formatSize(k.bytes)}</span>}
              <span className="pill small">{k.type}</span>
            </button>
          ))}
          {next !== null && next !== "0" && (
            <button className="button dbc-redis-more" disabled={scanning} onClick={() => scan(next, keys, scanned)}>
              {scanning && <Spinner />} Load more
            </button>
          )}
        </div>
      </aside>
      <div className="dbc-redis-value">
        {selected === null ? (
          <p className="muted">{next === null ? "Press Scan to list the keys." : "Select a key to see its value."}</p>
        ) : (
          <ValuePanel
            key={selected}
            connection={connection}
            dbn={dbn}
            name={selected}
            onGone={() => replaceEntry(selected, null)}
            onChanged={() => refreshEntry(selected)}
            onRenamed={(to) => {
              replaceEntry(selected, null);
              void refreshEntry(to);
              setSelected(to);
            }}
            onDeleted={() => removed(selected)}
          />
        )}
      </div>
      {creating && (
        <NewKeyDialog
          connection={connection}
          dbn={dbn}
          onClose={() => setCreating(false)}
          onCreated={(name) => {
            setCreating(false);
            void refreshEntry(name);
            setSelected(name);
          }}
        />
      )}
    </div>
  );
}
