// The Logs page: the log viewer and the rotation and space panel. The viewer stays mounted while
// the panel is shown, so its reading and following go on; the panel reads afresh on every visit.
import { useState } from "react";
import type { Server } from "../../api/servers";
import { viewStore } from "../../state/view";
import { LogViewer } from "./LogViewer";
import { RotationPanel } from "./RotationPanel";
import "./logs.css";

type Tab = "viewer" | "rotation";

export function LogsPage({ server }: { server: Server }) {
  const [tab, setTab] = useState<Tab>(() => (viewStore.get().devTab === "rotation" ? "rotation" : "viewer"));
  return (
    <div className="page logs-page">
      <div className="page-head row">
        <h1>Logs</h1>
        <div className="segmented" role="radiogroup" aria-label="Logs">
          {(
            [
              ["viewer", "Log viewer"],
              ["rotation", "Rotation and space"],
            ] as const
          ).map(([value, label]) => (
            <button key={value} role="radio" aria-checked={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="page-body logs-body">
        <div className="logs-viewer-host" hidden={tab !== "viewer"}>
          <LogViewer server={server} />
        </div>
        {tab === "rotation" && <RotationPanel server={server} />}
      </div>
    </div>
  );
}
