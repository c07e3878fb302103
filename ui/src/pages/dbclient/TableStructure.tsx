// The Structure view of a table: columns, indexes, foreign keys and the definition text.
import type { Structure } from "../../api/dbclient";
import { copyPlain } from "../../frame/clipboard";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { indexKind } from "./rules";

export function TableStructure(props: { structure: Structure | null; error: string | null; read: boolean }) {
  if (!props.read)
    return (
      <p className="muted">
        <Spinner /> Reading structure…
      </p>
    );
  if (props.structure === null) return <ErrorBox>{props.error}</ErrorBox>;
  const s = props.structure;
  return (
    <div className="dbc-structure selectable">
      <h3>Columns ({s.columns.length})</h3>
      <table className="grid dbc-grid">
        <thead>
          <tr>
            <th>Name</th>
            <th>Type</th>
            <th>Nullable</th>
            <th>Default</th>
            <th>Key</th>
            <th>Extra</th>
          </tr>
        </thead>
        <tbody>
          {s.columns.map((c) => (
            <tr key={c.name}>
              <td className="mono">{c.name}</td>
              <td className="mono">{c.type}</td>
              <td>{c.nullable ? "yes" : "no"}</td>
              <td className="mono">{c.defaultValue ?? <span className="muted">none</span>}</td>
              <td>{c.key}</td>
              <td>{c.extra}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3>Indexes ({s.indexes.length})</h3>
      {s.indexes.length === 0 ? (
        <p className="muted">No indexes.</p>
      ) : (
        <table className="grid dbc-grid">
          <thead>
            <tr>
              <th>Name</th>
              <th>Columns</th>
              <th>Kind</th>
              <th>Details</th>
            </tr>
          </thead>
          <tbody>
            {s.indexes.map((i) => (
              <tr key={i.name}>
                <td className="mono">{i.name}</td>
                <td className="mono">{i.columns.join(", ")}</td>
                <td>{indexKind(i)}</td>
                <td className="mono">{i.detail}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <h3>Foreign keys ({s.foreignKeys.length})</h3>
      {s.foreignKeys.length === 0 ? (
        <p className="muted">No foreign keys.</p>
      ) : (
        <table className="grid dbc-grid">
          <tbody>
            {s.foreignKeys.map((k) => (
              <tr key={k.name}>
                <td className="mono">{k.name}</td>
                <td className="mono">{k.definition}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="row dbc-definition-head">
        <h3>Definition</h3>
        <button className="button small" onClick={() => void copyPlain(s.ddl, "Definition copied")}>
          <Icon name="copy" size={12} /> Copy
        </button>
      </div>
      {s.ddlError !== null && <ErrorBox>{s.ddlError}</ErrorBox>}
      <pre className="dbc-lines">{s.ddl}</pre>
    </div>
  );
}
