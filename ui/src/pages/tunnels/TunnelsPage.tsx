// Every saved tunnel with its live state: create, edit, duplicate, start, stop and delete. The
// list is read again only when the back end says it changed.
import "./tunnels.css";
import { useCallback, useState } from "react";
import { shellApi } from "../../api/app";
import { tunnelsApi, type Tunnel, type TunnelsList } from "../../api/tunnels";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly, useReadOnEvent } from "../../state/newest_only";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import {
  commonServices,
  defaultServerId,
  duplicateOf,
  forwardLabel,
  kindDescriptions,
  namePlaceholder,
  newTunnel,
  portFieldValue,
  recordToSave,
  rowStatus,
} from "./tunnel_logic";

// Changes come in bursts (starting, then running): only the newest read is shown.
export function useTunnelList(): TunnelsList | null {
  return useReadOnEvent(tunnelsApi.list, "tunnels-changed");
}

const kindBadge: Record<string, string> = { Local: "badge-accent", Remote: "badge-warning", SOCKS: "badge-purple" };

export function TunnelsPage() {
  const view = useStore(viewStore);
  const list = useTunnelList();
  const [form, setForm] = useState<{ tunnel: Tunnel; isNew: boolean; title: string } | null>(null);
  const [deleting, setDeleting] = useState<Tunnel | null>(null);
  const noServers = view.servers.length === 0;

  const openNew = useCallback(async () => {
    const port = await tunnelsApi.freePort(15432).catch(() => 15432);
    setForm({ tunnel: newTunnel(defaultServerId(view.active, view.tabs, view.servers), port), isNew: true, title: "New tunnel" });
  }, [view.active, view.tabs, view.servers]);

  const act = (run: () => Promise<unknown>) => run().catch((e) => toast(errorText(e), "error"));

  const newButton = (
    <button className="button primary small" disabled={noServers} onClick={() => void openNew()}>
      <Icon name="add" size={14} /> New tunnel
    </button>
  );

  return (
    <div className="page tunnels-page">
      <header className="page-head">
        <div className="grow">
          <h1>Tunnels</h1>
          <p className="muted">Tunnels run over each server's existing SSH connection and come back after a reconnect.</p>
        </div>
        {newButton}
      </header>
      <div className="page-body">
        {list && list.tunnels.length === 0 && (
          <div className="empty-state">
            <Icon name="tunnels" size={30} className="muted" />
            <p className="strong">No tunnels yet</p>
            <p className="muted">Reach a database or dashboard that only listens on the server, without opening a firewall port.</p>
            {newButton}
          </div>
        )}
        {list && list.tunnels.length > 0 && (
          <div className="card table-card">
            <table className="grid tunnels-table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Type</th>
                  <th>Forward</th>
                  <th>Server</th>
                  <th>Status</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {list.tunnels.map((t) => {
                  const running = list.active.includes(t.id);
                  const busy = list.busy.includes(t.id);
                  const server = view.servers.find((s) => s.id === t.serverId);
                  const status = rowStatus(t, list);
                  const edit = () => setForm({ tunnel: t, isNew: false, title: `Edit ${t.name}` });
                  return (
                    <tr key={t.id} onDoubleClick={edit}>
                      <td>
                        {busy ? <Spinner size={12} /> : <span className={`dot ${running ? "dot-ok" : "dot-idle"}`} />}{" "}
                        <span className="strong">{t.name}</span>
                      </td>
                      <td>
                        <span className={`badge ${kindBadge[t.kind]}`}>{t.kind}</span>
                      </td>
                      <td className="mono small">{forwardLabel(t)}</td>
                      <td>{server ? server.name : <span className="muted">deleted server</span>}</td>
                      <td className={`tone-${status.tone}`}>{status.text}</td>
                      <td className="actions">
                        {running ? (
                          <>
                            <button className="button small" disabled={busy} onClick={() => act(() => tunnelsApi.stop(t.id))}>
                              <Icon name="octagon" size={12} /> Stop
                            </button>
                            {t.kind !== "Remote" && (
                              <button
                                className="icon-button"
                                title="Copy the local address"
                                aria-label="Copy the local address"
                                onClick={() =>
                                  act(() => shellApi.copyText(`localhost:${t.localPort}`).then(() => toast(`localhost:${t.localPort} copied`, "info")))
                                }
                              >
                                <Icon name="copy" size={14} />
                              </button>
                            )}
                          </>
                        ) : (
                          <button className="button small" disabled={busy || !server} onClick={() => act(() => tunnelsApi.start(t.id))}>
                            <Icon name="run" size={12} /> Start
                          </button>
                        )}
                        <button className="icon-button" title="Edit" aria-label="Edit" onClick={edit}>
                          <Icon name="edit" size={14} />
                        </button>
                        <button
                          className="icon-button"
                          title="Duplicate"
                          aria-label="Duplicate"
                          onClick={async () => {
                            const port = await tunnelsApi.freePort(Math.min(65535, t.localPort + 1)).catch(() => t.localPort + 1);
                            setForm({ tunnel: duplicateOf(t, port), isNew: true, title: "New tunnel" });
                          }}
                        >
                          <Icon name="copy" size={14} />
                        </button>
                        <button className="icon-button" title="Delete" aria-label="Delete" onClick={() => setDeleting(t)}>
                          <Icon name="trash" size={14} />
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {form && <TunnelForm {...form} onClose={() => setForm(null)} />}
      {deleting && (
        <ConfirmModal
          title={`Delete “${deleting.name}”?`}
          message="The tunnel is stopped and removed from this computer."
          confirmLabel="Delete"
          danger
          onConfirm={() => act(() => tunnelsApi.remove(deleting.id))}
          onClose={() => setDeleting(null)}
        />
      )}
    </div>
  );
}

function PortField({ value, onChange }: { value: number; onChange: (n: number) => void }) {
  return <input className="input port-input" inputMode="numeric" value={String(value)} onChange={(e) => onChange(portFieldValue(e.target.value))} />;
}

function TunnelForm(props: { tunnel: Tunnel; isNew: boolean; title: string; onClose: () => void }) {
  const view = useStore(viewStore);
  const [t, setT] = useState(props.tunnel);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (change: Partial<Tunnel>) => setT((cur) => ({ ...cur, ...change }));
  // Each service button asks for a free port first: the service chosen last is the one filled in.
  const newestService = useNewestOnly();

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await tunnelsApi.save(recordToSave(t));
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const row = (label: string, control: React.ReactNode) => (
    <>
      <span className="form-label">{label}</span>
      <div className="form-control">{control}</div>
    </>
  );

  return (
    <Modal
      title={props.title}
      width={540}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={saving || t.serverId === ""} onClick={() => void save()}>
            {saving && <Spinner size={12} />} {props.isNew ? "Create and start" : "Save and restart"}
          </button>
        </>
      }
    >
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="tunnel-form">
        {row(
          "Type",
          <>
            <div className="segmented">
              {(["Local", "Remote", "SOCKS"] as const).map((k) => (
                <button key={k} className={t.kind === k ? "on" : ""} onClick={() => set({ kind: k })}>
                  {k}
                </button>
              ))}
            </div>
            <p className="muted small">{kindDescriptions[t.kind]}</p>
          </>,
        )}
        {row("Name", <input className="input" placeholder={namePlaceholder(t)} value={t.name} onChange={(e) => set({ name: e.target.value })} />)}
        {row(
          "Server",
          <select className="input" value={t.serverId} onChange={(e) => set({ serverId: e.target.value })}>
            {t.serverId === "" && <option value="" />}
            {view.servers.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>,
        )}
        {t.kind === "Remote"
          ? row("On the server", <>port <PortField value={t.remotePort} onChange={(n) => set({ remotePort: n })} /></>)
          : row(t.kind === "SOCKS" ? "Proxy on this computer" : "On this computer", <>localhost: <PortField value={t.localPort} onChange={(n) => set({ localPort: n })} /></>)}
        {t.kind !== "SOCKS" &&
          row(
            t.kind === "Local" ? "Reaches (from the server)" : "Reaches (from this computer)",
            <>
              <input className="input mono host-input" value={t.targetHost} onChange={(e) => set({ targetHost: e.target.value.trim() })} />:
              <PortField value={t.targetPort} onChange={(n) => set({ targetPort: n })} />
            </>,
          )}
        {t.kind === "Local" &&
          row(
            "Common services",
            <div className="row wrap">
              {commonServices.map((svc) => (
                <button
                  key={svc.label}
                  className="button small"
                  onClick={async () => {
                    const newest = newestService();
                    const port = await tunnelsApi.freePort(Math.min(65535, svc.port + 10000)).catch(() => svc.port + 10000);
                    if (!newest()) return;
                    setT((cur) => ({ ...cur, targetPort: svc.port, localPort: port, name: cur.name === "" ? svc.label : cur.name }));
                  }}
                >
                  {svc.label}
                </button>
              ))}
            </div>,
          )}
        <span />
        <label className="check">
          <input type="checkbox" checked={t.autoStart} onChange={(e) => set({ autoStart: e.target.checked })} /> Start whenever the server connects
        </label>
      </div>
    </Modal>
  );
}
