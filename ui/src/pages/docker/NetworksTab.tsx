// The networks tab: the networks with their subnets and containers, creation and removal.
import { useCallback, useState } from "react";
import { dockerResourcesApi, type NetworkSummary } from "../../api/docker_resources";
import type { Server } from "../../api/servers";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import type { PendingConfirm } from "./docker_types";
import { useBusyKeys } from "../../state/busy_keys";
import { useListing } from "./tab_state";

export function NetworksTab(props: { server: Server; onCount: (n: number) => void; confirm: (c: PendingConfirm) => void }) {
  const { server, onCount, confirm } = props;
  const id = server.id;
  const { list, error, load } = useListing(
    useCallback(() => dockerResourcesApi.networks(id), [id]),
    onCount,
  );
  const rows = useBusyKeys();
  const [creating, setCreating] = useState(false);

  const remove = (n: NetworkSummary) =>
    confirm({
      title: `Remove network ${n.name}?`,
      message:
        n.containers.length > 0
          ? `Containers still attached (${n.containers.join(", ")}) must be disconnected first; Docker refuses otherwise.`
          : "The network is deleted. Containers can't join it again until it is recreated.",
      confirmLabel: "Remove",
      danger: true,
      action: () =>
        void rows
          .during(n.id, () =>
            dockerResourcesApi.removeNetwork(id, n.id).then(
              () => toast(`Network removed: ${n.name}`, "ok"),
              (reason) => toast(`Could not remove ${n.name}: ${errorText(reason)}`, "error"),
            ),
          )
          .finally(load),
    });

  return (
    <div className="docker-networks">
      <div className="row docker-bar">
        <span className="spacer" />
        <button className="button primary" onClick={() => setCreating(true)}>
          Create network
        </button>
      </div>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : list === null ? (
        <Spinner />
      ) : (
        <table className="grid docker-table">
          <thead>
            <tr>
              <th>Name</th>
              <th>Driver</th>
              <th>Scope</th>
              <th>Subnet</th>
              <th>Containers</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((n) => (
              <tr key={n.id} data-network={n.name}>
                <td>
                  <span className="strong">{n.name}</span> {n.isBuiltin && <span className="pill">built-in</span>}{" "}
                  {n.isInternal && <span className="pill warning">internal</span>}
                </td>
                <td>{n.driver}</td>
                <td>{n.scope}</td>
                <td className="mono small">{n.subnets.join(", ")}</td>
                <td className="docker-ellipsis" title={n.containers.join(", ")}>
                  {n.containers.length > 0 ? n.containers.join(", ") : "–"}
                </td>
                <td className="docker-actions">
                  {rows.busy.has(n.id) ? (
                    <Spinner />
                  ) : (
                    !n.isBuiltin && (
                      <button className="icon-button" aria-label={`Remove ${n.name}`} title="Remove" onClick={() => remove(n)}>
                        <Icon name="trash" />
                      </button>
                    )
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {creating && (
        <CreateNetworkDialog
          serverId={id}
          onClose={() => setCreating(false)}
          onDone={(name) => {
            toast(`Network created: ${name}`, "ok");
            setCreating(false);
            load();
          }}
        />
      )}
    </div>
  );
}

const drivers: [string, string][] = [
  ["bridge", "bridge"],
  ["overlay", "overlay (Swarm)"],
  ["macvlan", "macvlan"],
  ["ipvlan", "ipvlan"],
];

function CreateNetworkDialog(props: { serverId: string; onClose: () => void; onDone: (name: string) => void }) {
  const [name, setName] = useState("");
  const [driver, setDriver] = useState("bridge");
  const [subnet, setSubnet] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const submit = () => {
    if (working || name.trim() === "") return;
    setWorking(true);
    dockerResourcesApi.createNetwork(props.serverId, name, driver, subnet).then(
      () => props.onDone(name.trim()),
      (reason) => {
        setWorking(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <Modal
      title="Create a network"
      width={460}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={name.trim() === "" || working} onClick={submit}>
            Create
          </button>
        </>
      }
    >
      <label className="field">
        <span className="field-label">Name</span>
        <input className="input mono" placeholder="app-net" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">Driver</span>
        <select className="input" value={driver} onChange={(e) => setDriver(e.target.value)}>
          {drivers.map(([value, title]) => (
            <option key={value} value={value}>
              {title}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">Subnet</span>
        <input className="input mono" placeholder="Optional, e.g. 172.28.0.0/16" value={subnet} onChange={(e) => setSubnet(e.target.value)} />
      </label>
      {error && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}
