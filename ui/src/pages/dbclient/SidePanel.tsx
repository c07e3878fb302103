// The workspace's side panel: the database selector (the file's name for SQLite) and the tables
// and views of the chosen database.
import { useState } from "react";
import type { DbConnection, Table } from "../../api/dbclient";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { formatSize } from "../../state/server_facts";
import { filterTables, rowEstimateText, tableListFoot, tableName } from "./rules";

export function SidePanel(props: {
  connection: DbConnection;
  databases: string[];
  database: string | null;
  tables: Table[] | null;
  tablesError: string | null;
  onDatabase: (name: string) => void;
  onReload: () => void;
  onOpen: (table: Table) => void;
}) {
  const [filter, setFilter] = useState("");
  const sqlite = props.connection.engine === "sqlite";
  const shown = props.tables === null ? null : filterTables(props.tables, filter);
  return (
    <aside className="dbc-side" aria-label="Tables">
      <div className="row dbc-side-head">
        {sqlite ? (
          <span className="grow mono dbc-file" title={props.connection.filePath}>
            {props.connection.filePath.split("/").pop()}
          </span>
        ) : (
          <select
            className="select grow"
            aria-label="Database"
            value={props.database ?? ""}
            onChange={(e) => props.onDatabase(e.target.value)}
          >
            {props.database === null && <option value="">(none)</option>}
            {props.databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        )}
        <button className="icon-button" title="Reload databases and tables" aria-label="Reload databases and tables" onClick={props.onReload}>
          <Icon name="refresh" />
        </button>
      </div>
      {props.tablesError !== null && <ErrorBox>{props.tablesError}</ErrorBox>}
      <input className="input dbc-side-filter" placeholder="Filter tables" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <div className="dbc-table-list">
        {shown === null && <Spinner />}
        {shown !== null && props.tables!.length === 0 && props.tablesError === null && (
          <p className="muted small">
            {props.database === null ? "No database selected." : `${props.database} has no tables or views you can see.`}
          </p>
        )}
        {shown?.map((t) => {
          const estimate = rowEstimateText(t);
          return (
            <button
              key={`${t.schema ?? ""}.${t.name}`}
              className="dbc-table-item"
              title={t.sizeBytes !== null ? formatSize(t.sizeBytes) : undefined}
              onClick={() => props.onOpen(t)}
            >
              <Icon name={t.isView ? "eye" : "grid"} size={12} />
              <span className="grow dbc-table-name">{tableName(t)}</span>
              {estimate !== null && <span className="muted small">{estimate}</span>}
            </button>
          );
        })}
      </div>
      {props.tables !== null && props.tables.length > 0 && <div className="muted small dbc-side-foot">{tableListFoot(props.tables)}</div>}
    </aside>
  );
}
