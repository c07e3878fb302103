// A table tab: the table's structure is read first, then its Data view (rows) or its Structure
// view.
import { useCallback, useEffect, useState } from "react";
import { dbclientApi, type DbConnection, type Structure } from "../../api/dbclient";
import { useNewestOnly } from "../../state/newest_only";
import { errorText } from "../../ipc";
import { updateTab, type TableTab, type TableView } from "./store";
import { TableData } from "./TableData";
import { TableStructure } from "./TableStructure";

export function TableTabView(props: { serverId: string; connection: DbConnection; tab: TableTab }) {
  const { tab } = props;
  const [structure, setStructure] = useState<Structure | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [read, setRead] = useState(false);
  const newest = useNewestOnly();
  const load = useCallback(() => {
    const current = newest();
    setRead(false);
    dbclientApi.structure(props.connection.id, tab.table).then(
      (answer) => {
        if (!current()) return;
        setStructure(answer);
        setError(null);
        setRead(true);
      },
      (reason) => {
        if (!current()) return;
        setError(errorText(reason));
        setRead(true);
      },
    );
  }, [props.connection.id, tab.table, newest]);
  useEffect(load, [load]);
  const setView = (view: TableView) => updateTab<TableTab>(props.serverId, tab.id, () => ({ view }));
  return (
    <div className="dbc-table-tab">
      <div className="segmented dbc-views" role="tablist" aria-label="Table views">
        {(["data", "structure"] as const).map((v) => (
          <button key={v} role="tab" aria-selected={tab.view === v} className={tab.view === v ? "on" : ""} onClick={() => setView(v)}>
            {v === "data" ? "Data" : "Structure"}
          </button>
        ))}
      </div>
      {tab.view === "data" ? (
        <TableData connection={props.connection} table={tab.table} structure={structure} structureError={error} structureRead={read} />
      ) : (
        <TableStructure structure={structure} error={error} read={read} />
      )}
    </div>
  );
}
