// One run's outcome in a SQL tab: the status line, the result sets (the last shown first, at most
// 1000 rows of each) or the statement's messages, and the export of the shown set.
import { memo, useState } from "react";
import { appApi, shellApi } from "../../api/app";
import { dbclientApi, type Cell, type DbEngine, type QueryResult, type ResultSet } from "../../api/dbclient";
import { ErrorBox } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { affectedText, CUT_LINE, durationText, initialSet, plural, resultCutNotice, shownRows } from "./rules";

export function CellText({ value }: { value: Cell }) {
  return value === null ? <span className="dbc-null">NULL</span> : <>{value}</>;
}

// Typing in the editor above re-renders the tab; a result of 1000 rows is drawn again only when
// the result itself changes.
export const ResultView = memo(function ResultView(props: { engine: DbEngine; result: QueryResult; database: string }) {
  const { result } = props;
  const [chosen, setChosen] = useState(() => initialSet(result));
  const set: ResultSet | undefined = result.sets[Math.min(chosen, result.sets.length - 1)];
  const affected = affectedText(result);
  const cutNotice = resultCutNotice(result);
  const exportSet = async (sql: boolean) => {
    if (!set) return;
    const path = await shellApi.saveFile({ title: "Export result", defaultPath: sql ? "query-result.sql" : "query-result.csv" }).catch(() => null);
    if (!path) return;
    try {
      const text = await dbclientApi.resultText(props.engine, set.columns, set.rows, sql);
      await appApi.saveTextFile(path, text);
      toast(`Exported ${plural(set.rows.length, "row")}`, "ok");
    } catch (reason) {
      toast(`Export failed: ${errorText(reason)}`, "error");
    }
  };
  return (
    <div className="dbc-result">
      <div className="row dbc-result-head">
        <span className={`pill ${result.error !== null ? "tone-error" : "tone-ok"}`}>{result.error !== null ? "error" : "ok"}</span>
        <span className="muted">{durationText(result)}</span>
        {affected !== null && <span>{affected}</span>}
        {props.database !== "" && <span className="muted">· {props.database}</span>}
        {result.sets.length > 1 &&
          result.sets.map((_, i) => (
            <button key={i} className={`button small${i === chosen ? " primary" : ""}`} onClick={() => setChosen(i)}>
              Result {i + 1}
            </button>
          ))}
        <span className="spacer" />
        {set && set.columns.length > 0 && (
          <Menu
            align="right"
            items={[
              { label: "Export as CSV…", onSelect: () => void exportSet(false) },
              { label: "Export as SQL INSERTs…", onSelect: () => void exportSet(true) },
            ]}
            button={(toggle) => (
              <button className="button small" onClick={toggle}>
                <Icon name="download" size={12} /> Export
              </button>
            )}
          />
        )}
      </div>
      {result.error !== null && <ErrorBox>{result.error}</ErrorBox>}
      {set && cutNotice && <p className="small dbc-set-line">{cutNotice}</p>}
      {set ? (
        <SetView set={set} />
      ) : (
        result.error === null && (
          <div className="dbc-statement">
            <strong>{affected ?? "Statement completed"}</strong>
            <pre className="dbc-lines selectable">{result.messages.length ? result.messages.join("\n") : "The server returned no result set."}</pre>
          </div>
        )
      )}
    </div>
  );
});

function SetView({ set }: { set: ResultSet }) {
  if (set.columns.length === 0) return <p className="muted">Empty result</p>;
  const { rows, cut } = shownRows(set);
  return (
    <>
      <p className="muted small dbc-set-line">
        {cut ? CUT_LINE : `${plural(set.rows.length, "row")}, ${plural(set.columns.length, "column")}`}
      </p>
      <div className="dbc-grid-box">
        <table className="grid dbc-grid selectable">
          <thead>
            <tr>
              {set.columns.map((c, i) => (
                <th key={i}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c}>
                    <CellText value={cell} />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );
}
