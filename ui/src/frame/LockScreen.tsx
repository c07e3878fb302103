// The gate in front of the whole window while the application is locked.
import { useEffect, useRef } from "react";
import appIcon from "../assets/app-icon.png";
import { attemptUnlock, lockStore, unlockOnFocus } from "../state/lock";
import { useStore } from "../state/store";
import { ErrorBox } from "./dialogs";
import { pressDragRegion } from "./drag_region";
import { holdKeyboard } from "./lock_guard";

export function LockScreen() {
  const { locked, waiting, error } = useStore(lockStore);
  const button = useRef<HTMLButtonElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!locked) return;
    void attemptUnlock();
    const onFocus = () => unlockOnFocus();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [locked]);
  useEffect(() => {
    if (!locked || !layer.current) return;
    return holdKeyboard(layer.current);
  }, [locked]);
  useEffect(() => {
    if (locked && !waiting) button.current?.focus();
  }, [locked, waiting]);
  if (!locked) return null;
  // The frame behind is inert and hidden while locked (see Frame); the window can still be
  // dragged by the veil.
  return (
    <div
      ref={layer}
      className="lock-veil"
      role="dialog"
      aria-modal="true"
      aria-label="Quarn is locked"
      tabIndex={-1}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) pressDragRegion(e);
      }}
    >
      <div className="lock-content">
        <img src={appIcon} width={72} height={72} alt="" />
        <h1>Quarn is locked</h1>
        <p className="muted">Your servers stay connected in the background.</p>
        <button ref={button} className="button primary large" disabled={waiting} onClick={() => void attemptUnlock()}>
          {waiting ? "Waiting…" : "Unlock"}
        </button>
        <p className="muted small">Your account password</p>
        {error && <ErrorBox>{error}</ErrorBox>}
      </div>
    </div>
  );
}
