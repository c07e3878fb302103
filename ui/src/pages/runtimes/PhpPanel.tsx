// The PHP tab of the Runtimes page: the PHP installs that the scan found, with the update,
// default, uninstall and detail actions of the packaged lines, the install form and the package
// sources.
import { useCallback, useEffect, useState } from "react";
import { runtimesApi, type PhpInstalledLine, type PhpOverview, type RuntimeInstall } from "../../api/runtimes";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { PhpExtensions } from "./PhpExtensions";
import { PhpFpm } from "./PhpFpm";
import { PhpSettings } from "./PhpSettings";
import type { PhpContext } from "./runtimes_types";
import { candidateDisplay, phpRowLine, PHP_DEBIAN_HOST, PHP_EXTENSION_CHIPS, PHP_UBUNTU_ARCHIVE, PHP_UBUNTU_PPA_HOST } from "./runtimes_view";

const INITIAL_EXTENSIONS = ["curl", "mbstring", "xml", "zip", "opcache", "intl"];

export function PhpPanel(ctx: PhpContext) {
  const { serverId, scan, busy } = ctx;
  const [overview, setOverview] = useState<PhpOverview | null>(null);
  const [overviewError, setOverviewError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const begin = useNewestOnly();
  const apt = scan.host.packageManager === "apt-get";

  const load = useCallback(() => {
    if (!apt) return;
    const newest = begin();
    runtimesApi.phpOverview(serverId).then(
      (answer) => {
        if (!newest()) return;
        setOverview(answer);
        setOverviewError(null);
      },
      (reason) => newest() && setOverviewError(errorText(reason)),
    );
  }, [serverId, apt, begin]);

  useEffect(() => {
    setOverview(null);
    setOverviewError(null);
    setSelected(null);
    load();
  }, [load]);

  const task = (key: string, start: () => Promise<string>) => void ctx.runTask(key, start, () => load());
  const installs = scan.installs.filter((i) => i.runtime === "php");
  const systemPhp = scan.systemDefault.php;
  const note = systemPhp ? `\`php\` → ${systemPhp.path}` : installs.length > 0 ? "`php` is not on the system PATH" : null;

  const setDefault = (line: string) => {
    ctx.mark(`php:${line}`, true);
    runtimesApi
      .phpSetDefault(serverId, line)
      .then(
        (answer) => toast(`PHP default: ${answer}`, "ok"),
        (reason) => toast(`Could not switch the PHP default: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        ctx.mark(`php:${line}`, false);
        ctx.rescan();
        load();
      });
  };
  const update = (l: PhpInstalledLine) =>
    ctx.setConfirm({
      title: `Update PHP ${l.line}?`,
      message:
        `Upgrades the installed php${l.line}-* packages from ${l.pkgVersion} to ${l.candidate}. It stays on the ${l.line} line.` +
        (l.fpmActive === "active" ? ` php${l.line}-fpm is restarted at the end.` : ""),
      label: "Update",
      danger: false,
      run: () => task(`php:${l.line}`, () => runtimesApi.phpTask(serverId, "update", { line: l.line })),
    });
  const uninstall = (l: PhpInstalledLine, isDefault: boolean) =>
    ctx.setConfirm({
      title: isDefault ? `Uninstall the default PHP ${l.line}?` : `Uninstall PHP ${l.line}?`,
      message:
        `Removes every installed php${l.line}-* package (CLI, FPM and extensions). Configuration in /etc/php/${l.line} is kept.` +
        (l.fpmActive === "active" ? ` php${l.line}-fpm is running and will be stopped: sites using it go down.` : "") +
        (isDefault ? ` PHP ${l.line} is the default \`php\` right now; the command switches to another installed version, or disappears if there is none.` : ""),
      label: "Uninstall",
      danger: true,
      run: () => task(`php:${l.line}`, () => runtimesApi.phpTask(serverId, "uninstall", { line: l.line })),
    });

  const matched = (install: RuntimeInstall): PhpInstalledLine | null => {
    if (!overview || !/^\/usr\/bin\/php\d+\.\d+$/.test(install.realPath)) return null;
    return overview.lines.find((l) => l.line === phpRowLine(install.version)) ?? null;
  };
  const selectedLine = selected !== null ? (overview?.lines.find((l) => l.line === selected) ?? null) : null;

  return (
    <>
      <section className="runtimes-section">
        <div className="row">
          <h2>Installed versions</h2>
          {note && <span className="muted mono small">{note}</span>}
        </div>
        {installs.length === 0 ? (
          <p className="muted">No PHP found on this server.</p>
        ) : (
          <div className="card table-card">
            <table className="grid runtimes-table">
              <thead>
                <tr>
                  <th>Version</th>
                  <th>Binary</th>
                  <th>Installed by</th>
                  <th>FPM</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {installs.map((install) => {
                  const l = matched(install);
                  const isDefault = systemPhp?.realPath === install.realPath;
                  const key = l ? `php:${l.line}` : "";
                  const isBusy = l !== null && busy.has(key);
                  return (
                    <tr key={install.id} className={l && selected === l.line ? "selected" : undefined}>
                      <td>
                        <strong>{install.version}</strong>
                        {l?.updateAvailable && <div className="pill warn-text">{`${candidateDisplay(l.candidate)} available`}</div>}
                      </td>
                      <td className="mono small selectable">{install.realPath}</td>
                      <td>
                        <span className="pill">{install.origin.label}</span> {isDefault && <span className="pill">System default</span>}
                      </td>
                      <td>
                        {l &&
                          (l.hasFpm ? (
                            <span className={l.fpmActive === "active" ? "pill good" : l.fpmActive === "failed" ? "pill bad" : "pill"}>{l.fpmActive || "unknown"}</span>
                          ) : (
                            <span className="pill">not installed</span>
                          ))}
                      </td>
                      <td className="nowrap runtimes-actions">
                        {l && (
                          <>
                            {isBusy && <Spinner />}
                            {l.updateAvailable && (
                              <button className="button small" disabled={isBusy || !scan.canSudo} onClick={() => update(l)}>
                                Update
                              </button>
                            )}
                            {!isDefault && (
                              <button className="button small" disabled={isBusy || !scan.canSudo} onClick={() => setDefault(l.line)}>
                                Set as default
                              </button>
                            )}
                            <button className="button small" onClick={() => setSelected(selected === l.line ? null : l.line)}>
                              {selected === l.line ? "Close" : "Manage"}
                            </button>
                            <button className="icon-button" title="Uninstall" aria-label="Uninstall" disabled={isBusy || !scan.canSudo} onClick={() => uninstall(l, isDefault)}>
                              <Icon name="trash" />
                            </button>
                          </>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </section>
      {!apt ? (
        <div className="info-box">
          {`Installing and configuring PHP from Quarn is supported on Debian and Ubuntu (apt). This server uses ${scan.host.packageManager === "none" ? "an unknown package manager" : scan.host.packageManager}; the PHP binaries found on it are listed above.`}
        </div>
      ) : (
        <>
          {overviewError && <ErrorBox>{overviewError}</ErrorBox>}
          {selectedLine && <PhpLineDetail key={selectedLine.line} ctx={ctx} line={selectedLine} reloadOverview={load} />}
          {overview ? (
            <>
              <PhpInstallForm ctx={ctx} overview={overview} task={task} />
              <PhpSources ctx={ctx} overview={overview} task={task} />
            </>
          ) : (
            !overviewError && <Spinner />
          )}
        </>
      )}
    </>
  );
}

function PhpLineDetail({ ctx, line, reloadOverview }: { ctx: PhpContext; line: PhpInstalledLine; reloadOverview: () => void }) {
  const [tab, setTab] = useState<"fpm" | "extensions" | "settings">("fpm");
  return (
    <section className="runtimes-section">
      <div className="row">
        <h2>{`PHP ${line.line}`}</h2>
        <div className="segmented" role="radiogroup" aria-label="PHP detail">
          {(
            [
              ["fpm", "FPM service"],
              ["extensions", "Extensions"],
              ["settings", "Settings"],
            ] as const
          ).map(([value, label]) => (
            <button key={value} role="radio" aria-checked={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      {tab === "fpm" ? (
        <PhpFpm ctx={ctx} line={line} reloadOverview={reloadOverview} />
      ) : tab === "extensions" ? (
        <PhpExtensions ctx={ctx} line={line.line} />
      ) : (
        <PhpSettings ctx={ctx} line={line} />
      )}
    </section>
  );
}

function PhpInstallForm({ ctx, overview, task }: { ctx: PhpContext; overview: PhpOverview; task: (key: string, start: () => Promise<string>) => void }) {
  const [chosen, setChosen] = useState<string | null>(null);
  const [withFpm, setWithFpm] = useState(true);
  const [extensions, setExtensions] = useState<string[]>(INITIAL_EXTENSIONS);
  const [defaultChoice, setDefaultChoice] = useState<boolean | null>(null);
  const choices = overview.availableLines.filter(([line]) => !overview.lines.some((l) => l.line === line));
  const line = chosen !== null && choices.some(([l]) => l === chosen) ? chosen : (choices[0]?.[0] ?? null);
  const makeDefault = defaultChoice ?? overview.lines.length === 0;
  const busy = ctx.busy.has("install:php");
  const toggle = (name: string) => setExtensions((list) => (list.includes(name) ? list.filter((e) => e !== name) : [...list, name]));
  return (
    <section className="runtimes-section">
      <h2>Install a version</h2>
      <div className="card runtimes-pm2">
        {choices.length === 0 ? (
          <p className="muted">
            {overview.availableLines.length === 0
              ? "apt offers no PHP packages. Refresh the package lists, or add the extra repository below."
              : "Every PHP version apt offers is installed. Add the extra repository below for more."}
          </p>
        ) : (
          <>
            <div className="row runtimes-install">
              <select aria-label="PHP version" value={line ?? ""} onChange={(e) => setChosen(e.target.value)}>
                {choices.map(([l, candidate]) => (
                  <option key={l} value={l}>{`PHP ${l} · ${candidateDisplay(candidate)}`}</option>
                ))}
              </select>
              <label className="row small">
                <input type="checkbox" checked={withFpm} onChange={(e) => setWithFpm(e.target.checked)} /> FPM service
              </label>
              <label className="row small">
                <input type="checkbox" checked={makeDefault} onChange={(e) => setDefaultChoice(e.target.checked)} /> Set as default <code>php</code>
              </label>
              <button
                className="button primary"
                disabled={!line || !ctx.scan.canSudo || busy}
                onClick={() => line && task("install:php", () => runtimesApi.phpTask(ctx.serverId, "install", { line, fpm: withFpm, extensions, makeDefault }))}
              >
                {busy ? <Spinner /> : "Install"}
              </button>
            </div>
            <div className="row wrap">
              {PHP_EXTENSION_CHIPS.map((name) => (
                <button key={name} className={extensions.includes(name) ? "pill accent" : "pill"} aria-pressed={extensions.includes(name)} onClick={() => toggle(name)}>
                  {name}
                </button>
              ))}
            </div>
            <p className="muted small">
              {`Installs php${line}-cli${withFpm ? `, php${line}-fpm` : ""} and the selected extensions with apt, next to the versions already there. The default `}
              <code>php</code>
              {" only changes when you tick the box (update-alternatives)."}
            </p>
          </>
        )}
      </div>
    </section>
  );
}

function PhpSources({ ctx, overview, task }: { ctx: PhpContext; overview: PhpOverview; task: (key: string, start: () => Promise<string>) => void }) {
  const { osId, osName } = ctx.scan.host;
  const ubuntu = osId === "ubuntu";
  const disabled = !ctx.scan.canSudo || ctx.busy.has("php:repo");
  const archive = ubuntu ? `the ${PHP_UBUNTU_ARCHIVE} PPA (${PHP_UBUNTU_PPA_HOST})` : PHP_DEBIAN_HOST;
  const run = (action: "aptUpdate" | "addRepo" | "removeRepo") => task("php:repo", () => runtimesApi.phpTask(ctx.serverId, action));
  return (
    <section className="runtimes-section">
      <h2>Package sources</h2>
      <div className="card runtimes-pm2 row">
        <span>{`More PHP versions: ${ubuntu ? `${PHP_UBUNTU_ARCHIVE} PPA` : PHP_DEBIAN_HOST}`}</span>
        {overview.repoEnabled && <span className="pill good">enabled</span>}
        <span className="grow" />
        <button className="button" disabled={disabled} onClick={() => run("aptUpdate")}>
          Refresh package lists
        </button>
        {overview.repoEnabled ? (
          <button
            className="button danger"
            disabled={disabled}
            onClick={() =>
              ctx.setConfirm({
                title: "Remove the extra PHP repository?",
                message: "Deletes /etc/apt/sources.list.d/quarn-php.list and its key. PHP versions already installed from it keep working but no longer receive updates.",
                label: "Remove",
                danger: true,
                run: () => run("removeRepo"),
              })
            }
          >
            Remove
          </button>
        ) : (
          (osId === "ubuntu" || osId === "debian") && (
            <button
              className="button"
              disabled={disabled}
              onClick={() =>
                ctx.setConfirm({
                  title: "Add more PHP versions?",
                  message: `Adds ${archive} as an apt source with its signing key, then refreshes the package lists. It offers older and newer PHP lines than ${osName || "the distribution"} ships, and newer builds of the lines you already have.`,
                  label: "Add repository",
                  danger: false,
                  run: () => run("addRepo"),
                })
              }
            >
              Add repository
            </button>
          )
        )}
      </div>
    </section>
  );
}
