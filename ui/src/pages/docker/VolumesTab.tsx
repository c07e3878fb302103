// The volumes tab: the volumes, their users and sizes from the disk usage, creation, removal and
// removal of the unused ones.
import { useCallback, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { dockerResourcesApi, type VolumeSummary } from "../../api/docker_resources";
import type { Server } from "../../api/servers";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import type { PendingConfirm } from "./docker_types";
import { applyVolumeUsage, carryVolumeFigures, shortVolumeName, volumeUsers } from "./resource_view";
import { useBusyKeys } from "../../state/busy_keys";
import { useListing } from "./tab_state";

export function VolumesTab(props: { server: Server; onCount: (n: number) => void; confirm: (c: PendingConfirm) => void }) {
  const { server, onCount, confirm } = props;
  const id = server.id;
  const previous = useRef<VolumeSummary[] | null>(null);
  // The users and sizes come from the slower disk usage, after the table is shown.
  const { list, error, load } = useListing(
    useCallback(() => dockerResourcesApi.volumes(id).then((volumes) => carryVolumeFigures(volumes, previous.current)), [id]),
    onCount,
    useCallback((listed: VolumeSummary[]) => dockerResourcesApi.volumeUsage(id).then((usage) => applyVolumeUsage(listed, usage)), [id]),
  );
  previous.current = list;
  const rows = useBusyKeys();
  const [creating, setCreating] = useState(false);

  const remove = (v: VolumeSummary) =>
    confirm({
      title: `Delete volume ${v.name}?`,
      message: "Everything stored in the volume is deleted. This cannot be undone.",
      confirmLabel: "Delete",
      danger: true,
      action: () =>
        void rows
          .during(v.name, () =>
            dockerResourcesApi.removeVolume(id, v.name).then(
              () => toast(`Volume removed: ${v.name}`, "ok"),
              (reason) => toast(`Could not remove ${v.name}: ${errorText(reason)}`, "error"),
            ),
          )
          .finally(load),
    });
  const unused = (list ?? []).filter((v) => v.links === 0).length;
  const pruneUnused = () =>
    confirm({
      title: "Delete unused volumes?",
      message: "Every volume that no container (running or stopped) uses is deleted with its data. This cannot be undone.",
      confirmLabel: "Delete unused",
      danger: true,
      action: () =>
        dockerResourcesApi
          .pruneVolumes(id)
          .then(
            (size) => toast(`Unused volumes removed. Reclaimed ${size}.`, "ok"),
            (reason) => toast(`Prune failed: ${errorText(reason)}`, "error"),
          )
          .finally(load),
    });
  const copy = (path: string) =>
    shellApi.copyText(path).then(
      () => toast("Mount point copied"),
      (reason) => toast(errorText(reason), "error"),
    );

  return (
    <div className="docker-volumes">
      <div className="row docker-bar">
        <span className="muted">Named and anonymous volumes keep data outside containers.</span>
        <span className="spacer" />
        {unused > 0 && (
          <button className="button" onClick={pruneUnused}>
            Delete {unused} unused
          </button>
        )}
        <button className="button primary" onClick={() => setCreating(true)}>
          <Icon name="add" /> Create volume
        </button>
      </div>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : list === null ? (
        <Spinner />
      ) : list.length === 0 ? (
        <p className="muted">No volumes.</p>
      ) : (
        <table className="grid docker-table docker-volumes">
          <thead>
            <tr>
              <th className="docker-volumes-name">Name</th>
              <th className="docker-volumes-driver">Driver</th>
              <th className="docker-num docker-volumes-size">Size</th>
              <th className="docker-volumes-users">Used by</th>
              <th>Mount point</th>
              <th className="docker-volumes-actions" />
            </tr>
          </thead>
          <tbody>
            {list.map((v) => (
              <tr key={v.name} data-volume={v.name}>
                <td className="mono small cut-line" title={v.name}>
                  {shortVolumeName(v.name)}
                </td>
                <td className="cut-line" title={v.driver}>{v.driver}</td>
                <td className="docker-num">{v.size ?? "…"}</td>
                <td className={v.links === 0 ? "muted" : ""}>{volumeUsers(v.links)}</td>
                <td className="mono small" title={v.mountpoint}>
                  <div className="row docker-mount">
                    <span className="cut-line">{v.mountpoint}</span>
                    <button className="icon-button" aria-label="Copy mount point" title="Copy" onClick={() => copy(v.mountpoint)}>
                      <Icon name="copy" size={12} />
                    </button>
                  </div>
                </td>
                <td className="docker-actions">
                  {rows.busy.has(v.name) ? (
                    <Spinner />
                  ) : (
                    <button className="icon-button" aria-label={`Delete ${v.name}`} title="Delete" onClick={() => remove(v)}>
                      <Icon name="trash" />
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {creating && (
        <CreateVolumeDialog
          serverId={id}
          onClose={() => setCreating(false)}
          onDone={(name) => {
            setCreating(false);
            toast(`Volume created: ${name}`, "ok");
            load();
          }}
        />
      )}
    </div>
  );
}

function CreateVolumeDialog(props: { serverId: string; onClose: () => void; onDone: (name: string) => void }) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const trimmed = name.trim();
  const submit = () => {
    if (working || trimmed === "") return;
    setWorking(true);
    dockerResourcesApi.createVolume(props.serverId, trimmed).then(
      () => props.onDone(trimmed),
      (reason) => {
        setWorking(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <Modal
      title="Create a volume"
      width={420}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={trimmed === "" || working} onClick={submit}>
            Create
          </button>
        </>
      }
    >
      <input
        className="input mono"
        placeholder="app-data"
        aria-label="Volume name"
        autoFocus
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      {error && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}
