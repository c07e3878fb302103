// The FPM service tab of one PHP line: the unit's state, its pools and journal, and its actions.
import { useCallback, useEffect, useState } from "react";
import { runtimesApi, type PhpFpmAction, type PhpFpmStatus, type PhpInstalledLine } from "../../api/runtimes";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import type { PhpContext } from "./runtimes_types";

const ASK: Partial<Record<PhpFpmAction, (unit: string, line: string) => { title: string; message: string; label: string; danger: boolean }>> = {
  stop: (unit, line) => ({ title: `Stop ${unit}?`, message: `Every site served by PHP ${line} FPM returns errors until it is started again.`, label: "Stop", danger: true }),
  restart: (unit) => ({ title: `Restart ${unit}?`, message: "Requests in flight are dropped while the service restarts.", label: "Restart", danger: false }),
  disable: (unit) => ({ title: `Disable ${unit}?`, message: "The service will not start at boot any more. Its current state is not changed.", label: "Disable", danger: true }),
};

export function PhpFpm({ ctx, line, reloadOverview }: { ctx: PhpContext; line: PhpInstalledLine; reloadOverview: () => void }) {
  const { serverId, scan, busy } = ctx;
  const unit = `php${line.line}-fpm`;
  const [status, setStatus] = useState<PhpFpmStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const begin = useNewestOnly();

  const load = useCallback(() => {
    const newest = begin();
    runtimesApi.phpFpm(serverId, line.line).then(
      (answer) => {
        if (!newest()) return;
        setStatus(answer);
        setError(null);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [serverId, line.line, begin]);
  useEffect(load, [load]);

  if (!line.hasFpm)
    return (
      <div className="card runtimes-pm2 row">
        <span>{`${unit} is not installed.`}</span>
        <span className="grow" />
        <button
          className="button primary"
          disabled={!scan.canSudo || busy.has(`pkg:${unit}`)}
          onClick={() => void ctx.runTask(`pkg:${unit}`, () => runtimesApi.phpTask(serverId, "installPackage", { line: line.line, package: unit }), reloadOverview)}
        >
          {`Install ${unit}`}
        </button>
      </div>
    );
  if (!status) return error ? <ErrorBox>{error}</ErrorBox> : <Spinner />;

  const props = status.props;
  const active = props.ActiveState ?? line.fpmActive;
  const boot = props.UnitFileState ?? line.fpmEnabled;
  const act = (action: PhpFpmAction) => {
    ctx.mark(`fpm:${action}`, true);
    runtimesApi
      .phpFpmAction(serverId, line.line, action)
      .then(
        () => toast(`${unit}: ${action} done`, "ok"),
        (reason) => toast(`${unit}: ${action} failed: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        ctx.mark(`fpm:${action}`, false);
        reloadOverview();
        load();
      });
  };
  const press = (action: PhpFpmAction) => {
    const ask = ASK[action];
    if (!ask) return act(action);
    ctx.setConfirm({ ...ask(unit, line.line), run: () => act(action) });
  };
  const button = (action: PhpFpmAction, label: string, kind = "button") => (
    <button key={action} className={kind} disabled={!scan.canSudo || busy.has(`fpm:${action}`)} onClick={() => press(action)}>
      {busy.has(`fpm:${action}`) ? <Spinner /> : label}
    </button>
  );
  const memory = props.MemoryCurrent && /^\d+$/.test(props.MemoryCurrent) ? ` · ${Math.round(Number(props.MemoryCurrent) / 1048576)} MB` : "";
  return (
    <div className="card runtimes-pm2">
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="row">
        <strong className="mono">{unit}</strong>
        <span className={active === "active" ? "pill good" : active === "failed" ? "pill bad" : "pill"}>{active + (props.SubState ? ` (${props.SubState})` : "")}</span>
        <span className={boot === "enabled" ? "pill accent" : "pill"}>{boot || "unknown"}</span>
        <span className="grow" />
        {active === "active" ? [button("reload", "Reload"), button("restart", "Restart"), button("stop", "Stop", "button danger")] : button("start", "Start", "button primary")}
        {boot === "enabled" ? button("disable", "Disable at boot") : button("enable", "Enable at boot")}
      </div>
      {props.MainPID && props.MainPID !== "0" && (
        <p className="muted small">{`PID ${props.MainPID}${props.ActiveEnterTimestamp ? ` · since ${props.ActiveEnterTimestamp}` : ""}${memory}`}</p>
      )}
      {status.pools.length > 0 && (
        <table className="grid runtimes-table">
          <thead>
            <tr>
              <th>Pool</th>
              <th>Listen</th>
              <th>User</th>
              <th>Process manager</th>
            </tr>
          </thead>
          <tbody>
            {status.pools.map((p) => (
              <tr key={p[0]}>
                <td className="mono">{p[0]}</td>
                <td className="mono small">{p[1]}</td>
                <td>{p[2]}</td>
                <td>{p[3]}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {status.log.length > 0 && <pre className="mono small selectable">{status.log.join("\n")}</pre>}
    </div>
  );
}
