// The offer of a newer version, with the download's progress.
import { currentQuitReasons } from "../state/quit";
import { formatSize } from "../state/server_facts";
import { useStore } from "../state/store";
import { closeUpdateDialog, installUpdate, updateStore } from "../state/updates";
import { ErrorBox, InfoBox, Modal } from "./dialogs";

export function UpdateDialog() {
  const { update, current, open, phase } = useStore(updateStore);
  if (!open || !update) return null;
  const busy = phase.name === "downloading" || phase.name === "installing";
  const reasons = busy ? [] : currentQuitReasons();
  const notes = update.body.trim();
  return (
    <Modal
      title={`Quarn ${update.version} is available`}
      description={`You have ${current || update.currentVersion}. The update is signed and checked before it installs; Quarn restarts afterwards.`}
      width={560}
      onClose={closeUpdateDialog}
      footer={
        <>
          <button className="button" disabled={busy} onClick={closeUpdateDialog}>
            Later
          </button>
          {!update.notInstallable && (
            <button className="button primary" disabled={busy} onClick={() => void installUpdate()}>
              {busy ? "Installing…" : "Install and restart"}
            </button>
          )}
        </>
      }
    >
      {update.notInstallable && <InfoBox>{update.notInstallable}</InfoBox>}
      {notes && <pre className="release-notes selectable">{notes}</pre>}
      {reasons.length > 0 && <InfoBox>Restarting stops what's in progress: {reasons.join(", ")}.</InfoBox>}
      {phase.name === "downloading" && (
        <div className="progress-block">
          {phase.total ? (
            <progress max={100} value={Math.min(100, Math.round((phase.done / phase.total) * 100))} />
          ) : (
            <progress />
          )}
          <span className="muted small">
            {formatSize(phase.done)}
            {phase.total ? ` of ${formatSize(phase.total)}` : ""}
          </span>
        </div>
      )}
      {phase.name === "installing" && <p>Installing…</p>}
      {phase.name === "error" && <ErrorBox>The update couldn't be installed: {phase.message}</ErrorBox>}
    </Modal>
  );
}
