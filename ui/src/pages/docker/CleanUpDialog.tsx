// The clean-up dialog: the engine's disk usage, the clean-up choices and their task.
import { useCallback, useEffect, useState } from "react";
import { dockerResourcesApi, type DiskUsageRow, type PruneChoices } from "../../api/docker_resources";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { waitForTask } from "../../state/tasks";

export const defaultPruneChoices: PruneChoices = {
  stoppedContainers: true,
  danglingImages: true,
  allUnusedImages: false,
  buildCache: true,
  unusedNetworks: false,
  unusedVolumes: false,
};

const choiceRows: [keyof PruneChoices, string, string][] = [
  ["stoppedContainers", "Stopped containers", "Containers that are not running, with the files written inside them."],
  ["danglingImages", "Dangling images", "Untagged layers left behind by rebuilds and pulls."],
  ["allUnusedImages", "All unused images", "Every image no container uses; they are pulled again when needed."],
  ["buildCache", "Build cache", "Cached layers from docker build."],
  ["unusedNetworks", "Unused networks", "Networks no container is attached to."],
  ["unusedVolumes", "Unused volumes", "Volumes no container uses, with their data. This cannot be undone."],
];

export function CleanUpDialog(props: { serverId: string; onClose: () => void }) {
  const { serverId } = props;
  const [rows, setRows] = useState<DiskUsageRow[] | null>(null);
  const [usageError, setUsageError] = useState<string | null>(null);
  const [choices, setChoices] = useState<PruneChoices>(defaultPruneChoices);
  const [running, setRunning] = useState(false);
  const [finished, setFinished] = useState(false);
  const [reclaimed, setReclaimed] = useState<string | null>(null);
  const newest = useNewestOnly();

  // The reading after a clean-up may come back before the slower one the dialog opened with.
  const loadUsage = useCallback(() => {
    const current = newest();
    dockerResourcesApi.diskUsage(serverId).then(
      (found) => {
        if (!current()) return;
        setRows(found);
        setUsageError(null);
      },
      (reason) => current() && setUsageError(errorText(reason)),
    );
  }, [serverId, newest]);
  useEffect(loadUsage, [loadUsage]);

  const anyChosen = Object.values(choices).some(Boolean);
  const run = async () => {
    setRunning(true);
    try {
      const taskId = await dockerResourcesApi.prune(serverId, choices);
      const task = await waitForTask(taskId);
      if (task.status === "completed") {
        const size = await dockerResourcesApi.reclaimed(task.logs);
        setReclaimed(size);
        toast(`Clean up finished. Reclaimed ${size}.`, "ok");
        loadUsage();
      } else {
        toast("Clean up failed; see the task log.", "error");
      }
      setFinished(true);
    } catch (reason) {
      toast(errorText(reason), "error");
    } finally {
      setRunning(false);
    }
  };

  return (
    <Modal
      title="Clean up unused Docker data"
      width={560}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            {finished ? "Done" : "Cancel"}
          </button>
          <button className={choices.unusedVolumes ? "button danger" : "button primary"} disabled={running || !anyChosen} onClick={() => void run()}>
            {running && <Spinner />} Clean up
          </button>
        </>
      }
    >
      {usageError !== null ? (
        <ErrorBox>{usageError}</ErrorBox>
      ) : rows === null ? (
        <Spinner />
      ) : (
        <table className="grid docker-table docker-usage">
          <thead>
            <tr>
              <th>Type</th>
              <th>Total</th>
              <th>Active</th>
              <th>Size</th>
              <th>Reclaimable</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.kind}>
                <td>{r.kind}</td>
                <td>{r.total}</td>
                <td>{r.active}</td>
                <td>{r.size}</td>
                <td>{r.reclaimable}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="docker-choices">
        {choiceRows.map(([key, label, hint]) => (
          <label key={key} className="docker-choice">
            <input
              type="checkbox"
              aria-label={label}
              checked={choices[key]}
              disabled={key === "danglingImages" && choices.allUnusedImages}
              onChange={(e) => setChoices((c) => ({ ...c, [key]: e.target.checked }))}
            />
            <span>
              <span className={key === "unusedVolumes" && choices.unusedVolumes ? "danger-text" : ""}>{label}</span>
              <span className="muted small docker-hint-text">{hint}</span>
            </span>
          </label>
        ))}
      </div>
      {reclaimed !== null && <InfoBox>Reclaimed {reclaimed}.</InfoBox>}
    </Modal>
  );
}
