// What an opening connection shows before its view: "Connecting to …", or the failure with Retry
// and, where a password is taken, "Enter a different password".
import type { DbConnection } from "../../api/dbclient";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";

export type ConnectPhase = { kind: "connecting" } | { kind: "failed"; message: string } | { kind: "open" };

export function ConnectGate(props: {
  connection: DbConnection;
  phase: ConnectPhase;
  offerPassword: boolean;
  onRetry: () => void;
  onPassword: () => void;
}) {
  if (props.phase.kind === "connecting")
    return (
      <div className="page-body">
        <p className="muted">
          <Spinner /> Connecting to {props.connection.name}…
        </p>
      </div>
    );
  if (props.phase.kind === "failed")
    return (
      <div className="page-body dbc-connect-failed">
        <ErrorBox>{props.phase.message}</ErrorBox>
        <div className="row dbc-actions">
          <button className="button" onClick={props.onRetry}>
            Retry
          </button>
          {props.offerPassword && (
            <button className="button" onClick={props.onPassword}>
              Enter a different password
            </button>
          )}
        </div>
      </div>
    );
  return null;
}
