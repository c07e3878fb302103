// Chooses the server and folder that a copy or move to another server writes to.
import { useState } from "react";
import type { Server } from "../../api/servers";
import { Modal } from "../../frame/dialogs";
import { connect } from "../../state/connection";
import { useStore } from "../../state/store";
import { connOf, viewStore } from "../../state/view";
import { folderFieldValue, subjectText } from "./files_rules";

export interface CopyTarget {
  server: Server;
  folder: string;
  asRoot: boolean;
}

export function CopyDialog(props: {
  move: boolean;
  names: readonly string[];
  from: Server;
  sudo: boolean;
  folder: string;
  onStart: (target: CopyTarget) => void;
  onClose: () => void;
}) {
  const view = useStore(viewStore);
  const others = view.servers.filter((s) => s.id !== props.from.id);
  const connected = (s: Server) => connOf(view, s.id).state === "connected";
  const [targetId, setTargetId] = useState(() => (others.find(connected) ?? others[0])?.id ?? "");
  const [folder, setFolder] = useState(props.folder);
  const [asRoot, setAsRoot] = useState(false);
  const target = others.find((s) => s.id === targetId);
  const targetConn = target ? connOf(view, target.id) : null;
  const offersRoot = targetConn?.state === "connected" && targetConn.sudoMode !== "unavailable" && targetConn.sudoMode !== "root";
  const choose = (id: string) => {
    setTargetId(id);
    setAsRoot(false);
    if (connOf(viewStore.get(), id).state !== "connected") void connect(id);
  };
  const verb = props.move ? "Move" : "Copy";
  const description =
    `${subjectText(props.names)} from ${props.from.name}${props.sudo ? " (as root)" : ""}. ` +
    (props.move ? "The originals are deleted after everything has arrived." : "");
  return (
    <Modal
      title={`${verb} to another server`}
      description={description.trim()}
      width={480}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          {others.length > 0 && (
            <button
              className="button primary"
              disabled={!target || folder.trim() === ""}
              onClick={() => {
                if (!target) return;
                props.onClose();
                props.onStart({ server: target, folder: folderFieldValue(folder), asRoot: offersRoot && asRoot });
              }}
            >
              {verb}
            </button>
          )}
        </>
      }
    >
      {others.length === 0 ? (
        <p>Add another server first.</p>
      ) : (
        <div className="form">
          <label className="field">
            <span className="field-label">Server</span>
            <select className="input select" value={targetId} onChange={(e) => choose(e.target.value)}>
              {others.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                  {connected(s) ? "" : " (connects first)"}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">Folder</span>
            <input className="input mono" value={folder} spellCheck={false} onChange={(e) => setFolder(e.target.value)} />
          </label>
          {offersRoot && target && (
            <label className="check-row">
              <input type="checkbox" checked={asRoot} onChange={(e) => setAsRoot(e.target.checked)} /> Write as root on {target.name}
            </label>
          )}
          <p className="small muted">Existing items with the same names are replaced. The files pass through this computer.</p>
        </div>
      )}
    </Modal>
  );
}
