// The password prompt before a connection opens: what is typed (also nothing) is remembered for
// the connection and kept in the system keychain.
import { useState } from "react";
import { dbclientApi, type DbConnection } from "../../api/dbclient";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";

export function PasswordPrompt(props: { connection: DbConnection; onClose: () => void; onDone: () => void }) {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    if (busy) return;
    setBusy(true);
    dbclientApi.setPassword(props.connection.id, password).then(props.onDone, (reason) => {
      setBusy(false);
      setError(errorText(reason));
    });
  };
  return (
    <Modal
      title={`Password for ${props.connection.name}`}
      width={420}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={busy} onClick={submit}>
            {busy && <Spinner />} Connect
          </button>
        </>
      }
    >
      <div className="form">
        <label className="field">
          <span className="field-label">Password</span>
          <input
            className="input mono"
            type="password"
            autoFocus
            placeholder={props.connection.engine === "redis" ? "leave empty if the server has none" : ""}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <p className="muted small">Stored in the system keychain for this connection.</p>
        {error !== null && <ErrorBox>{error}</ErrorBox>}
      </div>
    </Modal>
  );
}
