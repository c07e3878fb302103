// The head of an open connection: the way back to the connection list, the connection's name and
// engine, and what the view puts beside them.
import type { ReactNode } from "react";
import type { DbConnection } from "../../api/dbclient";
import { Icon } from "../../frame/icons";
import { engineBadge } from "./rules";

export function ConnectionHead(props: { connection: DbConnection; onBack: () => void; children?: ReactNode }) {
  return (
    <div className="page-head row dbc-head">
      <button className="button" onClick={props.onBack} title="Back to the saved connections">
        <Icon name="arrowLeft" /> Connections
      </button>
      <h1 className="dbc-title">{props.connection.name}</h1>
      <span className={`pill dbc-engine dbc-engine-${props.connection.engine}`}>{engineBadge(props.connection.engine)}</span>
      {props.connection.localAdmin && <span className="pill">admin</span>}
      <span className="spacer" />
      {props.children}
    </div>
  );
}
