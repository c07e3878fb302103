// The add-row dialog: per column its default, NULL or a typed value, the INSERT it makes, and
// "Insert row", which applies it at once and shows a failure here.
import { useEffect, useState } from "react";
import { dbclientApi, type DbConnection, type Structure, type Table } from "../../api/dbclient";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";
import { insertOp, tableName, type NewCell } from "./rules";

export function AddRowDialog(props: { connection: DbConnection; table: Table; structure: Structure; onClose: () => void; onInserted: () => void }) {
  const { connection, table, structure } = props;
  const [cells, setCells] = useState<NewCell[]>(() => structure.columns.map(() => ({ mode: "default" })));
  const [statement, setStatement] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    dbclientApi.rowSql(connection.engine, table, [insertOp(structure, cells)]).then(
      (statements) => live && setStatement(statements[0] ?? null),
      (reason) => live && setError(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [connection.engine, table, structure, cells]);

  const setCell = (i: number, cell: NewCell) => setCells((all) => all.map((c, j) => (j === i ? cell : c)));

  const insert = () => {
    if (statement === null || busy) return;
    setBusy(true);
    setError(null);
    dbclientApi.apply(connection.id, table.database, [statement]).then(props.onInserted, (reason) => {
      setBusy(false);
      setError(errorText(reason));
    });
  };

  return (
    <Modal
      title={`Add a row to ${tableName(table)}`}
      width={640}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={statement === null || busy} onClick={insert}>
            {busy && <Spinner />} Insert row
          </button>
        </>
      }
    >
      <div className="dbc-add-row">
        {structure.columns.map((column, i) => {
          const cell = cells[i];
          return (
            <div key={column.name} className="row dbc-add-cell">
              <span className="mono dbc-add-name" title={column.type}>
                {column.name}
              </span>
              <select
                className="select"
                aria-label={`${column.name} value`}
                value={cell.mode}
                onChange={(e) => {
                  const mode = e.target.value as NewCell["mode"];
                  setCell(i, mode === "value" ? { mode, text: "" } : { mode });
                }}
              >
                <option value="default">default</option>
                <option value="null">NULL</option>
                <option value="value">value</option>
              </select>
              {cell.mode === "value" && (
                <input
                  className="input grow mono"
                  aria-label={column.name}
                  value={cell.text}
                  onChange={(e) => setCell(i, { mode: "value", text: e.target.value })}
                />
              )}
            </div>
          );
        })}
      </div>
      {statement !== null && <pre className="dbc-lines selectable">{`${statement};`}</pre>}
      {error !== null && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}
