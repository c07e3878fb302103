// The images tab: the listing with in-use marks, pull, removal and removal of dangling images.
import { useCallback, useState } from "react";
import { shellApi } from "../../api/app";
import { dockerResourcesApi, type ImageSummary } from "../../api/docker_resources";
import type { Server } from "../../api/servers";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { showTask, waitForTask } from "../../state/tasks";
import type { PendingConfirm } from "./docker_types";
import { imageMatches, imageName, isDangling, shortImageId } from "./resource_view";
import { useBusyKeys } from "../../state/busy_keys";
import { useListing } from "./tab_state";

export function ImagesTab(props: { server: Server; onCount: (n: number) => void; confirm: (c: PendingConfirm) => void }) {
  const { server, onCount, confirm } = props;
  const id = server.id;
  const { list, error, load } = useListing(
    useCallback(() => dockerResourcesApi.images(id), [id]),
    onCount,
  );
  const [filter, setFilter] = useState("");
  const rows = useBusyKeys();
  const [pulling, setPulling] = useState(false);

  const copy = (image: ImageSummary) => {
    const dangling = isDangling(image);
    const text = dangling ? image.imageId.replace(/^sha256:/, "") : `${image.repository}:${image.tag}`;
    shellApi.copyText(text).then(
      () => toast(dangling ? "Image ID copied" : "Image reference copied"),
      (reason) => toast(errorText(reason), "error"),
    );
  };
  const remove = (image: ImageSummary) => {
    const name = imageName(image);
    confirm({
      title: `Remove ${name}?`,
      message: image.inUse
        ? "A container still uses this image. It is removed by force; the container keeps running but can't be recreated until the image is pulled again."
        : "The image is deleted from the server. It can be pulled again later.",
      confirmLabel: "Remove",
      danger: true,
      action: () =>
        void rows
          .during(image.reference, () =>
            dockerResourcesApi.removeImage(id, image.reference, image.inUse).then(
              () => toast(`Image removed: ${name}`, "ok"),
              (reason) => toast(`Could not remove ${name}: ${errorText(reason)}`, "error"),
            ),
          )
          .finally(load),
    });
  };
  const dangling = (list ?? []).filter(isDangling).length;
  const pruneDangling = () =>
    confirm({
      title: "Remove dangling images?",
      message: "Untagged images that no container uses are deleted (usually old layers left behind by rebuilds and pulls).",
      confirmLabel: "Remove",
      danger: true,
      action: () =>
        dockerResourcesApi
          .pruneImages(id)
          .then(
            (size) => toast(`Dangling images removed. Reclaimed ${size}.`, "ok"),
            (reason) => toast(`Prune failed: ${errorText(reason)}`, "error"),
          )
          .finally(load),
    });

  const shown = (list ?? []).filter((i) => imageMatches(i, filter));
  return (
    <div className="docker-images">
      <div className="row docker-bar">
        <input className="input search-field" placeholder="Filter images" aria-label="Filter images" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <span className="spacer" />
        {dangling > 0 && (
          <button className="button" onClick={pruneDangling}>
            Remove {dangling} dangling
          </button>
        )}
        <button className="button primary" onClick={() => setPulling(true)}>
          Pull image
        </button>
      </div>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : list === null ? (
        <Spinner />
      ) : list.length === 0 ? (
        <p className="muted">No images. Pull one, or run a container and its image is pulled.</p>
      ) : (
        <table className="grid docker-table">
          <thead>
            <tr>
              <th>Repository</th>
              <th>Tag</th>
              <th>ID</th>
              <th>Created</th>
              <th>Size</th>
              <th>Used</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((image, i) => (
              <tr key={`${image.imageId}-${image.reference}-${i}`} data-image={image.reference}>
                <td className={isDangling(image) ? "muted" : ""}>{image.repository}</td>
                <td>{image.tag}</td>
                <td className="mono small nowrap">
                  {shortImageId(image.imageId)}{" "}
                  <button className="icon-button" aria-label="Copy" title="Copy" onClick={() => copy(image)}>
                    <Icon name="copy" size={12} />
                  </button>
                </td>
                <td>{image.createdSince}</td>
                <td>{image.size}</td>
                <td>{image.inUse ? <span className="pill">in use</span> : <span className="muted">unused</span>}</td>
                <td className="docker-actions">
                  {rows.busy.has(image.reference) ? (
                    <Spinner />
                  ) : (
                    <button className="icon-button" aria-label={`Remove ${imageName(image)}`} title="Remove" onClick={() => remove(image)}>
                      <Icon name="trash" />
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {pulling && (
        <PullDialog
          serverId={id}
          onClose={() => setPulling(false)}
          onStarted={(taskId) => {
            setPulling(false);
            showTask(taskId);
            void waitForTask(taskId).then(load);
          }}
        />
      )}
    </div>
  );
}

function PullDialog(props: { serverId: string; onClose: () => void; onStarted: (taskId: string) => void }) {
  const [image, setImage] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const submit = () => {
    if (working) return;
    setWorking(true);
    dockerResourcesApi.pull(props.serverId, image).then(props.onStarted, (reason) => {
      setWorking(false);
      setError(errorText(reason));
    });
  };
  return (
    <Modal
      title="Pull an image"
      width={440}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={image.trim() === "" || working} onClick={submit}>
            Pull
          </button>
        </>
      }
    >
      <input
        className="input mono"
        placeholder="postgres:17"
        aria-label="Image"
        autoFocus
        value={image}
        onChange={(e) => setImage(e.target.value)}
      />
      {error && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}
