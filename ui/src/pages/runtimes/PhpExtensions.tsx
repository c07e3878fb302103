// The Extensions tab of one PHP line: its loadable modules with the package that ships each,
// where they are enabled, the modules compiled in, and the extension packages apt offers.
import { useCallback, useEffect, useState } from "react";
import { runtimesApi, type PhpDetail } from "../../api/runtimes";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import type { PhpContext } from "./runtimes_types";
import { PHP_HIDDEN_SUFFIXES } from "./runtimes_view";

export function PhpExtensions({ ctx, line }: { ctx: PhpContext; line: string }) {
  const { serverId, scan, busy } = ctx;
  const [detail, setDetail] = useState<PhpDetail | null>(null);
  const [detailError, setDetailError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const begin = useNewestOnly();

  const load = useCallback(() => {
    const newest = begin();
    runtimesApi.phpDetail(serverId, line).then(
      (answer) => {
        if (!newest()) return;
        setDetail(answer);
        setDetailError(null);
      },
      (reason) => newest() && setDetailError(errorText(reason)),
    );
  }, [serverId, line, begin]);
  useEffect(load, [load]);

  if (detailError) return <ErrorBox>{detailError}</ErrorBox>;
  if (!detail) return <Spinner />;

  const f = filter.trim().toLowerCase();
  const prefix = `php${line}-`;
  const hasFpm = detail.sapis.includes("fpm");
  const modules = detail.modules.filter((m) => m.name.includes(f));
  const enabled = detail.modules.filter((m) => m.cli || m.fpm).length;
  const offered = detail.packages.filter(
    ([name, description]) =>
      !detail.installed.includes(name) &&
      !PHP_HIDDEN_SUFFIXES.includes(name.startsWith(prefix) ? name.slice(prefix.length) : name) &&
      (name.includes(f) || description.toLowerCase().includes(f)),
  );
  const packageTask = (action: "installPackage" | "removePackage", pkg: string) =>
    void ctx.runTask(`pkg:${pkg}`, () => runtimesApi.phpTask(serverId, action, { line, package: pkg }), () => load());
  const switchModule = (name: string, enable: boolean) => {
    ctx.mark(`mod:${name}`, true);
    runtimesApi
      .phpModule(serverId, line, name, enable)
      .then(
        (answer) => toast(`PHP ${line}: ${answer}`, "ok"),
        (reason) => toast(`Could not ${enable ? "enable" : "disable"} ${name}: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        ctx.mark(`mod:${name}`, false);
        load();
      });
  };
  const toggleModule = (name: string, on: boolean) => {
    if (!on) return switchModule(name, true);
    ctx.setConfirm({
      title: `Disable ${name} for PHP ${line}?`,
      message: `Runs phpdismod for every SAPI and reloads FPM. Code that needs ${name} will fail until it is enabled again.`,
      label: "Disable",
      danger: true,
      run: () => switchModule(name, false),
    });
  };
  const remove = (pkg: string) => {
    const names = detail.modules.filter((m) => m.package === pkg).map((m) => m.name);
    ctx.setConfirm({
      title: `Remove ${pkg}?`,
      message: `Uninstalls the package${names.length > 0 ? ` that provides ${names.join(", ")}` : ""} and reloads FPM.`,
      label: "Remove",
      danger: true,
      run: () => packageTask("removePackage", pkg),
    });
  };

  return (
    <div className="card runtimes-pm2">
      <div className="row">
        <span>{`${detail.modules.length} loadable, ${enabled} enabled`}</span>
        <span className="grow" />
        <input placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={load}>
          <Icon name="refresh" />
        </button>
      </div>
      <table className="grid runtimes-table">
        <thead>
          <tr>
            <th>Extension</th>
            <th>Package</th>
            <th>CLI</th>
            {hasFpm && <th>FPM</th>}
            <th />
          </tr>
        </thead>
        <tbody>
          {modules.map((m) => {
            const removable = m.package !== "" && m.package !== `${prefix}common` && m.package.startsWith(prefix);
            return (
              <tr key={m.name}>
                <td className="mono">{m.name}</td>
                <td className="mono small">{m.package}</td>
                <td>
                  <span className={m.cli ? "pill good" : "pill"}>{m.cli ? "on" : "off"}</span>
                </td>
                {hasFpm && (
                  <td>
                    <span className={m.fpm ? "pill good" : "pill"}>{m.fpm ? "on" : "off"}</span>
                  </td>
                )}
                <td className="nowrap">
                  <button className="button small" disabled={!scan.canSudo || busy.has(`mod:${m.name}`)} onClick={() => toggleModule(m.name, m.cli || m.fpm)}>
                    {busy.has(`mod:${m.name}`) ? <Spinner /> : m.cli || m.fpm ? "Disable" : "Enable"}
                  </button>
                  {removable && (
                    <button
                      className="icon-button"
                      title={`Remove ${m.package}`}
                      aria-label={`Remove ${m.package}`}
                      disabled={!scan.canSudo || busy.has(`pkg:${m.package}`)}
                      onClick={() => remove(m.package)}
                    >
                      <Icon name="trash" />
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {detail.builtin.length > 0 && <p className="muted small">{`Compiled in: ${detail.builtin.join(", ")}`}</p>}
      <div className="row">
        <h3>Available to install</h3>
        <span className="muted small">{`${offered.length} packages for PHP ${line}`}</span>
      </div>
      {offered.length === 0 ? (
        <p className="muted">{f ? `No package matches “${filter}”.` : `Every extension package apt offers for PHP ${line} is installed.`}</p>
      ) : (
        <div className="runtimes-lines">
          {offered.map(([name, description]) => (
            <div key={name} className="card runtimes-pm2">
              <strong className="mono">{name.startsWith(prefix) ? name.slice(prefix.length) : name}</strong>
              <div className="muted small">{description}</div>
              <button className="button small" disabled={!scan.canSudo || busy.has(`pkg:${name}`)} onClick={() => packageTask("installPackage", name)}>
                Install
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
