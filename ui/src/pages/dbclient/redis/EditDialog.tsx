// The small form dialog of the Redis view's edits: its fields, the failure of the last attempt
// shown inside, and the confirm button busy while the change runs.
import type { ReactNode } from "react";
import { ErrorBox, Modal } from "../../../frame/dialogs";
import { Spinner } from "../../../frame/icons";

export function EditDialog(props: {
  title: string;
  confirmLabel: string;
  busy: boolean;
  error: string | null;
  onSubmit: () => void;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Modal
      title={props.title}
      width={460}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={props.busy} onClick={props.onSubmit}>
            {props.busy && <Spinner />} {props.confirmLabel}
          </button>
        </>
      }
    >
      <div className="form">
        {props.children}
        {props.error !== null && <ErrorBox>{props.error}</ErrorBox>}
      </div>
    </Modal>
  );
}

export function TextField(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  multiline?: boolean;
  placeholder?: string;
  autoFocus?: boolean;
}) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      {props.multiline ? (
        <textarea
          className="input mono dbc-redis-textarea"
          aria-label={props.label}
          value={props.value}
          autoFocus={props.autoFocus}
          onChange={(e) => props.onChange(e.target.value)}
        />
      ) : (
        <input
          className="input mono"
          aria-label={props.label}
          value={props.value}
          placeholder={props.placeholder}
          autoFocus={props.autoFocus}
          onChange={(e) => props.onChange(e.target.value)}
        />
      )}
    </label>
  );
}
