// The confirmation of generated statements before they are applied: the list (at most 200), the
// one-transaction note, and the failure of the apply, which keeps the dialog open.
import { useState } from "react";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";
import { confirmationText, ONE_TRANSACTION } from "./rules";

export interface ApplyRequest {
  title: string;
  note?: string;
  statements: string[];
  confirmLabel: string;
  danger?: boolean;
  apply: () => Promise<unknown>;
}

export function ApplyDialog(props: { request: ApplyRequest; onClose: () => void; onApplied: () => void }) {
  const { request } = props;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    request.apply().then(props.onApplied, (reason) => {
      setBusy(false);
      setError(errorText(reason));
    });
  };
  return (
    <Modal
      title={request.title}
      width={680}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className={request.danger ? "button danger" : "button primary"} disabled={busy} onClick={confirm}>
            {busy && <Spinner />} {request.confirmLabel}
          </button>
        </>
      }
    >
      {request.note && <p className="pre-line">{request.note}</p>}
      <pre className="dbc-lines dbc-statements selectable">{confirmationText(request.statements)}</pre>
      {request.statements.length > 1 && <p className="muted small">{ONE_TRANSACTION}</p>}
      {error !== null && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}
