// Shared dialog pieces: the modal dialog, the confirmation dialog and the message boxes.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { inertOthers } from "aria-hidden";
import { enterButton, firstFocus, wrapTarget } from "./dialog_keys";
import { Icon } from "./icons";

// The dialogs open now, the top one last: only it takes the keys. A dialog opened inside another
// one stands above it, also when both open at once (the inner one's effect runs first).
const openModals: HTMLElement[] = [];
const topModal = () => openModals[openModals.length - 1];

// WebKit leaves the focus where it was when a button is clicked: the control pressed last stands
// for the one that opened a dialog when nothing has the focus.
let lastPressed: HTMLElement | null = null;
document.addEventListener(
  "mousedown",
  (e) => {
    lastPressed = e.target instanceof Element ? e.target.closest<HTMLElement>("button, a[href], input, select, textarea, [tabindex]") : null;
  },
  true,
);
const openerNow = (): HTMLElement | null => {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) return active;
  return lastPressed?.isConnected ? lastPressed : null;
};

// A modal dialog holds the keyboard while it is open: it focuses its first field (or button), Tab
// and Shift+Tab go round inside it, the page behind is inert, Escape closes it wherever the focus
// is, Enter in a one-line field presses its primary button, and on closing the focus goes back to
// the control that had it before.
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
  const overlay = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  // Read while the dialog renders first, before a field of it takes the focus by itself.
  const [opener] = useState(openerNow);
  useEffect(() => {
    close.current = props.onClose;
  });
  useEffect(() => {
    const box = dialog.current!;
    const above = openModals.findIndex((open) => box.contains(open));
    openModals.splice(above < 0 ? openModals.length : above, 0, box);
    const undoInert = inertOthers(overlay.current!);
    if (!box.contains(document.activeElement)) firstFocus(box).focus();
    const onKey = (e: KeyboardEvent) => {
      if (topModal() !== box) return;
      if (e.key === "Escape") {
        e.stopPropagation();
        close.current();
      } else if (e.key === "Tab" && !e.defaultPrevented) {
        // A focus in a layer opened above the dialog later (the lock screen, the palette) is
        // left where it is.
        const active = document.activeElement;
        if (active && active !== document.body && !box.contains(active) && !active.closest("[inert]")) return;
        const target = wrapTarget(box, active, e.shiftKey);
        if (target) {
          e.preventDefault();
          target.focus();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openModals.splice(openModals.indexOf(box), 1);
      undoInert();
      const active = document.activeElement;
      const lost = !active || active === document.body || box.contains(active);
      if (lost && opener?.isConnected) opener.focus();
    };
  }, [opener]);
  const onKeyDown = (e: ReactKeyboardEvent) => {
    const button = enterButton(dialog.current!, e.nativeEvent);
    if (button) {
      e.preventDefault();
      button.click();
    }
  };
  return (
    <div ref={overlay} className="overlay" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={dialog}
        className={props.className ? `modal ${props.className}` : "modal"}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        tabIndex={-1}
        style={{ width: props.width ?? 520 }}
        onKeyDown={onKeyDown}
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
          <button className="icon-button" aria-label="Close" title="Close" onClick={props.onClose}>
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
