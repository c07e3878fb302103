// Shared dialog pieces: the modal dialog, the confirmation dialog and the message boxes.
import { useEffect, type ReactNode } from "react";
import { Icon } from "./icons";

// Escape closes only the dialog opened last.
const openModals: object[] = [];

export function Modal(props: {
  title: string;
  description?: ReactNode;
  width?: number;
  footer?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  // Shown after the title (a badge) and before the close button (the dialog's own buttons).
  titleExtra?: ReactNode;
  headActions?: ReactNode;
  className?: string;
}) {
  const { onClose } = props;
  useEffect(() => {
    const token = {};
    openModals.push(token);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && openModals[openModals.length - 1] === token) {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openModals.splice(openModals.indexOf(token), 1);
    };
  }, [onClose]);
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className={props.className ? `modal ${props.className}` : "modal"}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        style={{ width: props.width ?? 520 }}
      >
        <div className="modal-head">
          <div className="modal-head-text">
            <h2 className="modal-title">
              {props.title}
              {props.titleExtra}
            </h2>
            {props.description && <p className="modal-description">{props.description}</p>}
          </div>
          {props.headActions}
          <button className="icon-button" aria-label="Close" title="Close" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="modal-body">{props.children}</div>
        {props.footer && <div className="modal-foot">{props.footer}</div>}
      </div>
    </div>
  );
}

export function ConfirmModal(props: {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  return (
    <Modal
      title={props.title}
      width={420}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button
            className={props.danger ? "button danger" : "button primary"}
            onClick={() => {
              props.onConfirm();
              props.onClose();
            }}
          >
            {props.confirmLabel}
          </button>
        </>
      }
    >
      <p className="confirm-message">{props.message}</p>
    </Modal>
  );
}

export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <div className="error-box selectable" role="alert">
      {children}
    </div>
  );
}

export function InfoBox({ children }: { children: ReactNode }) {
  return <div className="info-box">{children}</div>;
}

export function NotAvailable() {
  return (
    <div className="not-available">
      <Icon name="info" size={28} />
      <p>This feature is not available yet.</p>
    </div>
  );
}
