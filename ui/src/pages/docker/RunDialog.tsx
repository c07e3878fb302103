// The run form: image, name, restart policy, ports, environment, volumes and command, with a live
// preview of the command line; a missing image is pulled first as a background task.
import { useState } from "react";
import { dockerApi, type RunSpec } from "../../api/docker";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { errorText, toast } from "../../ipc";
import { showTask, waitForTask } from "../../state/tasks";
import { emptyRunSpec, runPreview } from "./docker_view";

export function RunDialog(props: { serverId: string; onClose: () => void; onDone: () => void }) {
  const [spec, setSpec] = useState<RunSpec>(emptyRunSpec);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const change = (part: Partial<RunSpec>) => setSpec((s) => ({ ...s, ...part }));
  const submit = () => {
    setWorking(true);
    setError(null);
    dockerApi.run(props.serverId, spec).then(
      async (outcome) => {
        props.onClose();
        if (outcome.kind === "task") {
          showTask(outcome.taskId);
          await waitForTask(outcome.taskId).catch(() => null);
        } else {
          toast("Container started", "ok");
        }
        props.onDone();
      },
      (reason) => {
        setWorking(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <Modal
      title="Run a container"
      description="If the image is not on the server yet it is pulled first as a background task."
      width={640}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={working || spec.image.trim() === ""} onClick={submit}>
            Run
          </button>
        </>
      }
    >
      <div className="form docker-run">
        <label className="field">
          <span className="field-label">Image</span>
          <input className="input" autoFocus placeholder="nginx:alpine" value={spec.image} onChange={(e) => change({ image: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">Name</span>
          <input className="input" placeholder="Optional" value={spec.name} onChange={(e) => change({ name: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">Restart policy</span>
          <select className="select" value={spec.restart} onChange={(e) => change({ restart: e.target.value })}>
            <option value="no">Never</option>
            <option value="always">Always</option>
            <option value="unless-stopped">Unless stopped</option>
            <option value="on-failure">On failure</option>
          </select>
        </label>
        <div className="field">
          <div className="row">
            <span className="field-label">Ports</span>
            <span className="muted small">host → container</span>
            <span className="spacer" />
            <button className="button" onClick={() => change({ ports: [...spec.ports, { host: "", container: "", proto: "tcp" }] })}>
              Add
            </button>
          </div>
          {spec.ports.map((p, i) => (
            <div className="row docker-run-row" key={i}>
              <input className="input" aria-label="Host port" placeholder="8080 or 127.0.0.1:8080" value={p.host} onChange={(e) => change({ ports: spec.ports.map((q, j) => (j === i ? { ...q, host: e.target.value } : q)) })} />
              :
              <input className="input" aria-label="Container port" placeholder="80" value={p.container} onChange={(e) => change({ ports: spec.ports.map((q, j) => (j === i ? { ...q, container: e.target.value } : q)) })} />
              <select className="select" aria-label="Protocol" value={p.proto} onChange={(e) => change({ ports: spec.ports.map((q, j) => (j === i ? { ...q, proto: e.target.value } : q)) })}>
                <option value="tcp">tcp</option>
                <option value="udp">udp</option>
              </select>
              <button className="button" aria-label="Remove port" title="Remove port" onClick={() => change({ ports: spec.ports.filter((_, j) => j !== i) })}>
                ×
              </button>
            </div>
          ))}
        </div>
        <div className="field">
          <div className="row">
            <span className="field-label">Environment</span>
            <span className="spacer" />
            <button className="button" onClick={() => change({ env: [...spec.env, { key: "", value: "" }] })}>
              Add
            </button>
          </div>
          {spec.env.map((v, i) => (
            <div className="row docker-run-row" key={i}>
              <input className="input" aria-label="Variable name" placeholder="NAME" value={v.key} onChange={(e) => change({ env: spec.env.map((q, j) => (j === i ? { ...q, key: e.target.value } : q)) })} />
              =
              <input className="input" aria-label="Variable value" placeholder="value" value={v.value} onChange={(e) => change({ env: spec.env.map((q, j) => (j === i ? { ...q, value: e.target.value } : q)) })} />
              <button className="button" aria-label="Remove variable" title="Remove variable" onClick={() => change({ env: spec.env.filter((_, j) => j !== i) })}>
                ×
              </button>
            </div>
          ))}
        </div>
        <div className="field">
          <div className="row">
            <span className="field-label">Volumes</span>
            <span className="muted small">host path or volume name → container path</span>
            <span className="spacer" />
            <button className="button" onClick={() => change({ volumes: [...spec.volumes, { source: "", target: "", readOnly: false }] })}>
              Add
            </button>
          </div>
          {spec.volumes.map((v, i) => (
            <div className="row docker-run-row" key={i}>
              <input className="input" aria-label="Volume source" placeholder="/srv/data or data" value={v.source} onChange={(e) => change({ volumes: spec.volumes.map((q, j) => (j === i ? { ...q, source: e.target.value } : q)) })} />
              :
              <input className="input" aria-label="Volume target" placeholder="/data" value={v.target} onChange={(e) => change({ volumes: spec.volumes.map((q, j) => (j === i ? { ...q, target: e.target.value } : q)) })} />
              <label className="row small">
                <input type="checkbox" checked={v.readOnly} onChange={(e) => change({ volumes: spec.volumes.map((q, j) => (j === i ? { ...q, readOnly: e.target.checked } : q)) })} /> read-only
              </label>
              <button className="button" aria-label="Remove volume" title="Remove volume" onClick={() => change({ volumes: spec.volumes.filter((_, j) => j !== i) })}>
                ×
              </button>
            </div>
          ))}
        </div>
        <label className="field">
          <span className="field-label">Command</span>
          <input className="input" placeholder="Optional, overrides the image's command" value={spec.command} onChange={(e) => change({ command: e.target.value })} />
        </label>
        <div className="field">
          <span className="field-label">Command that will run</span>
          <pre className="mono small docker-preview" data-testid="run-preview">
            {runPreview(spec)}
          </pre>
        </div>
        {error && <ErrorBox>{error}</ErrorBox>}
      </div>
    </Modal>
  );
}
