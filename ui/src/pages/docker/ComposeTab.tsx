// The Compose tab: the engine's projects, their verbs, and the editor of a project's file.
import { useCallback, useState } from "react";
import { shellApi } from "../../api/app";
import { dockerComposeApi, type ComposeProject, type ComposeVerb } from "../../api/docker_compose";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu, type MenuItem } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { showTask, waitForTask } from "../../state/tasks";
import { ComposeEditor, type EditorTarget } from "./ComposeEditor";
import { composeDotClass } from "./compose_view";
import type { PendingConfirm } from "./docker_types";
import { useBusyKeys } from "../../state/busy_keys";
import { useListing } from "./tab_state";

export function ComposeTab(props: { server: Server; composeVersion: string; onCount: (n: number) => void; confirm: (c: PendingConfirm) => void }) {
  const { server, composeVersion, onCount, confirm } = props;
  const id = server.id;
  const { list, error, load } = useListing(
    useCallback(() => dockerComposeApi.list(id, composeVersion), [id, composeVersion]),
    onCount,
  );
  const rows = useBusyKeys();
  const [editing, setEditing] = useState<EditorTarget | null>(null);

  const run = (p: ComposeProject, verb: ComposeVerb) =>
    void rows
      .during(p.name, () =>
        dockerComposeApi.action(id, p, verb).then(
          async (taskId) => {
            showTask(taskId);
            await waitForTask(taskId);
          },
          (reason) => toast(errorText(reason), "error"),
        ),
      )
      .finally(load);
  const ask = (p: ComposeProject, verb: ComposeVerb) => {
    const questions: Partial<Record<ComposeVerb, Omit<PendingConfirm, "action">>> = {
      down: { title: `Take ${p.name} down?`, message: "Its containers are stopped and removed, with the networks Compose created. Named volumes are kept.", confirmLabel: "Down", danger: true },
      stop: { title: `Stop ${p.name}?`, message: "Every container of the project stops until it is started again.", confirmLabel: "Stop", danger: true },
      restart: { title: `Restart ${p.name}?`, message: "Every container of the project restarts; its services are briefly unavailable.", confirmLabel: "Restart", danger: false },
    };
    const question = questions[verb];
    if (question) confirm({ ...question, action: () => run(p, verb) });
    else run(p, verb);
  };
  const menu = (p: ComposeProject): MenuItem[] => [
    { label: "Up (create and start)", onSelect: () => ask(p, "up") },
    { label: "Pull images", onSelect: () => ask(p, "pull") },
    { label: "Restart", onSelect: () => ask(p, "restart") },
    { label: "Stop", onSelect: () => ask(p, "stop") },
    { label: "Start", onSelect: () => ask(p, "start") },
    { label: "Down…", onSelect: () => ask(p, "down"), danger: true, separatorBefore: true },
  ];
  const copy = (p: ComposeProject) =>
    shellApi.copyText(p.configFiles.join(" ")).then(
      () => toast("Compose file path copied"),
      (reason) => toast(errorText(reason), "error"),
    );

  return (
    <div className="docker-compose">
      <div className="row docker-bar">
        <span className="muted">Projects started with docker compose. Edits are checked with docker compose config before they are saved.</span>
        <span className="spacer" />
        <button className="button primary" onClick={() => setEditing({ kind: "new" })}>
          <Icon name="add" /> New project
        </button>
      </div>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : list === null ? (
        <Spinner />
      ) : list.length === 0 ? (
        <p className="muted">No Compose projects on this server.</p>
      ) : (
        <table className="grid docker-table">
          <thead>
            <tr>
              <th>Project</th>
              <th>Status</th>
              <th>Compose file</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((p) => (
              <tr key={p.name} data-project={p.name}>
                <td>
                  <span className={composeDotClass(p.status)} /> <span className="strong">{p.name}</span>
                </td>
                <td>{p.status}</td>
                <td className="mono small docker-ellipsis" title={p.configFiles.join(", ")}>
                  {p.configFiles.join(", ")}{" "}
                  {p.configFiles.length > 0 && (
                    <button className="icon-button" aria-label="Copy path" title="Copy" onClick={() => copy(p)}>
                      <Icon name="copy" size={12} />
                    </button>
                  )}
                </td>
                <td className="docker-actions nowrap">
                  {rows.busy.has(p.name) ? (
                    <Spinner />
                  ) : (
                    <>
                      {p.configFiles.length > 0 && (
                        <button className="button" onClick={() => setEditing({ kind: "existing", project: p.name, path: p.configFiles[0] })}>
                          Edit
                        </button>
                      )}
                      <Menu
                        align="right"
                        items={menu(p)}
                        button={(toggle) => (
                          <button className="icon-button" aria-label={`Actions for ${p.name}`} title={`Actions for ${p.name}`} onClick={toggle}>
                            …
                          </button>
                        )}
                      />
                    </>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editing && (
        <ComposeEditor
          serverId={id}
          target={editing}
          onClose={() => setEditing(null)}
          onSaved={(taskId) => {
            showTask(taskId);
            toast("Compose file saved; starting the project", "ok");
            void waitForTask(taskId).then(load);
          }}
        />
      )}
    </div>
  );
}
