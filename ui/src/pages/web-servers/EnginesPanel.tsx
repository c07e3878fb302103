// The "Servers" tab: one card per installed web server with its service controls, the listening
// web ports, and cards to install the web servers that are missing.
import { webApi, type EngineStatus, type ServiceAction, type WebActionResult, type WebEngine } from "../../api/webservers";
import { InfoBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import type { BusyKeys } from "../../state/busy_keys";
import { showTask, waitForTask } from "../../state/tasks";
import type { WebPageContext } from "./web_context";
import {
  actionLabel,
  actionWord,
  engineLogSource,
  enginePorts,
  engineTitle,
  holderName,
  INSTALL_DESCRIPTIONS,
  installQuestion,
  installedEngines,
  isRunning,
  lastTestSummary,
  mainConfigFile,
  missingEngines,
  portConflict,
  serviceQuestion,
  startsOnBoot,
  uninstallQuestion,
  updateQuestion,
  webPortRows,
} from "./web_view";

// The panel's busy keys: an engine while a service action or take-over runs, "{engine}:task" while
// its install, upgrade or uninstall task runs, "{engine}:test" while its test runs. The page keeps
// them, so that they outlive a switch to another tab and back.
export function EnginesPanel({ ctx, keys }: { ctx: WebPageContext; keys: BusyKeys }) {
  const { detection: d, canSudo, server } = ctx;
  const { busy, hold } = keys;
  const release = (key: string) => {
    keys.release(key);
    ctx.refresh();
  };

  const direct = (key: string, label: string, call: () => Promise<WebActionResult>, okText?: string) => {
    if (!hold(key)) return;
    call()
      .then(
        (r) => {
          if (r.ok) toast(okText ?? r.summary, "ok");
          else ctx.output({ title: `${label} failed`, ok: false, summary: r.summary, text: r.text || "(no output)" });
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => release(key));
  };

  const service = (engine: WebEngine, action: ServiceAction) => {
    const label = actionLabel(action, engine);
    const run = () => direct(engine, label, () => webApi.service(server.id, engine, action), `${engineTitle(engine)} ${actionWord(action)}`);
    const q = serviceQuestion(d, engine, action);
    if (!q) return run();
    const from = q.takeOver;
    ctx.confirm(q, from ? () => direct(engine, `Start ${engineTitle(engine)}`, () => webApi.takeOver(server.id, from, engine)) : run);
  };

  const task = (engine: WebEngine, start: () => Promise<string>) => {
    const key = `${engine}:task`;
    if (!hold(key)) return;
    start()
      .then(
        async (taskId) => {
          showTask(taskId);
          await waitForTask(taskId);
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => release(key));
  };

  const install = (engine: WebEngine) => {
    const run = () => task(engine, () => webApi.install(server.id, engine));
    const q = installQuestion(d, engine);
    if (q) ctx.confirm(q, run);
    else run();
  };

  const test = (engine: WebEngine) => {
    const key = `${engine}:test`;
    if (!hold(key)) return;
    webApi
      .test(server.id, engine)
      .then(
        (r) => ctx.output({ title: `${engineTitle(engine)} configuration test`, ok: r.ok, summary: r.summary, text: r.text }),
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => release(key));
  };

  const installed = installedEngines(d);
  const missing = missingEngines(d);
  const portRows = webPortRows(d);

  const card = (s: EngineStatus) => {
    const engine = s.engine;
    const title = engineTitle(engine);
    const running = isRunning(s);
    const onBoot = startsOnBoot(s);
    const taskBusy = busy.has(`${engine}:task`);
    const locked = !canSudo || taskBusy;
    const config = mainConfigFile(engine, d.family);
    const ports = enginePorts(d, engine);
    return (
      <div key={engine} className="card web-engine" data-engine={engine}>
        <div className="row web-engine-head">
          <span className={`dot ${running ? "dot-ok" : "dot-error"}`} aria-hidden="true" />
          <b>{title}</b>
          <span className="muted">{s.version}</span>
          <span className={`web-badge ${running ? "good" : "bad"}`}>{running ? "running" : s.active}</span>
          {!onBoot && <span className="web-badge muted">not started on boot</span>}
          {s.testExit !== null && (
            <button
              className={`web-badge ${s.testExit === 0 ? "good" : "bad"}`}
              title="Show the output of the last configuration test"
              onClick={() =>
                ctx.output({ title: `${title} configuration test`, ok: s.testExit === 0, summary: lastTestSummary(s), text: s.testOutput || "(no output)" })
              }
            >
              config {s.testExit === 0 ? "ok" : "error"}
            </button>
          )}
          <span className="spacer" />
          {s.updateAvailable && (
            <button className="button" disabled={locked} onClick={() => ctx.confirm(updateQuestion(s), () => task(engine, () => webApi.upgrade(server.id, engine)))}>
              Update to {s.candidateVersion}
            </button>
          )}
        </div>
        <div className="muted small mono web-engine-facts">
          Service {s.service} · config {config}
          {ports.length > 0 && ` · listening on ${ports.join(", ")}`}
        </div>
        <div className="row web-engine-buttons">
          {busy.has(engine) || taskBusy ? (
            <Spinner />
          ) : running ? (
            <>
              <button className="button" disabled={locked} onClick={() => service(engine, "reload")}>
                Reload
              </button>
              <button className="button" disabled={locked} onClick={() => service(engine, "restart")}>
                Restart
              </button>
              <button className="button" disabled={locked} onClick={() => service(engine, "stop")}>
                Stop
              </button>
            </>
          ) : (
            <button className="button" disabled={locked} onClick={() => service(engine, "start")}>
              Start
            </button>
          )}
          <button className="button" disabled={!canSudo || busy.has(`${engine}:test`)} onClick={() => test(engine)}>
            {busy.has(`${engine}:test`) && <Spinner />} Test config
          </button>
          <button className="button" onClick={() => ctx.showSites(engine)}>
            Sites
          </button>
          <button className="button" onClick={() => ctx.showLogs(engineLogSource(s, d.family))}>
            Logs
          </button>
          <button className="button" onClick={() => ctx.editFile(`${title} configuration`, config, engine)}>
            Config file
          </button>
          {s.enabled !== "unknown" && (
            <label className="row web-boot">
              <input type="checkbox" checked={onBoot} disabled={locked} onChange={() => service(engine, onBoot ? "disable" : "enable")} />
              Start on boot
            </label>
          )}
          <span className="spacer" />
          <button className="button danger" disabled={locked} onClick={() => ctx.confirm(uninstallQuestion(s), () => task(engine, () => webApi.uninstall(server.id, engine)))}>
            Uninstall
          </button>
        </div>
      </div>
    );
  };

  return (
    <div className="web-engines">
      {installed.length === 0 && (
        <InfoBox>
          <b>No web server installed.</b> Nginx, Apache, Caddy and OpenLiteSpeed were not found on this server. Pick one below to install it; the
          installation runs as a background task.
        </InfoBox>
      )}
      {installed.map(card)}
      <h3>Listening on web ports</h3>
      {!d.hasSs ? (
        <p className="muted">The ss tool (iproute2) is not installed on this server, so listening ports cannot be listed.</p>
      ) : d.ports.length === 0 ? (
        <p className="muted">Nothing is listening on a port right now.</p>
      ) : (
        <table className="grid web-ports">
          <thead>
            <tr>
              <th>Port</th>
              <th>Process</th>
              <th>Addresses</th>
              <th>Web server</th>
            </tr>
          </thead>
          <tbody>
            {portRows.map((p, i) => (
              <tr key={`${p.port}-${p.pid}-${i}`}>
                <td className="mono">{p.port}</td>
                <td>{p.process || "unknown"}</td>
                <td className="mono">{p.addresses.join(", ")}</td>
                <td>{p.engine ? engineTitle(p.engine) : ""}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {missing.length > 0 && (
        <>
          <h3>Install a web server</h3>
          <div className="web-install-cards">
            {missing.map((engine) => {
              const apkOls = engine === "ols" && d.family === "apk";
              const conflict = apkOls ? null : portConflict(d, engine);
              const taskBusy = busy.has(`${engine}:task`);
              return (
                <div key={engine} className="card web-install" data-engine={engine}>
                  <div className="row">
                    <b>{engineTitle(engine)}</b>
                    <span className="spacer" />
                    <button className="button" disabled={apkOls || !canSudo || taskBusy} onClick={() => install(engine)}>
                      {taskBusy ? <Spinner /> : "Install"}
                    </button>
                  </div>
                  <p className="muted small">{apkOls ? "OpenLiteSpeed does not publish Alpine packages." : INSTALL_DESCRIPTIONS[engine]}</p>
                  {conflict && (
                    <p className="warn-text small">
                      Port {conflict.port} is in use by {holderName(conflict)}: it will be installed without being started.
                    </p>
                  )}
                </div>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}
