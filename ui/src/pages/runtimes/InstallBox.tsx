// The install box of a runtime tab: a release line, one of its versions and, for Node.js with
// nvm, the target (system-wide under the Quarn root, or the login user's nvm).
import { useState } from "react";
import { runtimesApi, type AvailableVersions, type RuntimeKind, type RuntimeScan } from "../../api/runtimes";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import type { RunTask } from "./runtimes_types";
import { installFolder, KIND_NAMES, lineVersions, RUNTIME_BINARIES, SOURCES } from "./runtimes_view";

type Target = "system" | "nvm";

export function InstallBox(props: {
  serverId: string;
  scan: RuntimeScan;
  kind: RuntimeKind;
  available: AvailableVersions | undefined;
  error: string | null;
  retry: () => void;
  busy: boolean;
  runTask: RunTask;
}) {
  const { serverId, scan, kind, available, error, busy } = props;
  const [line, setLine] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [target, setTarget] = useState<Target>("system");
  const [checked, setChecked] = useState<boolean | null>(null);
  const name = KIND_NAMES[kind];
  const { user, home } = scan.host;

  if (error)
    return (
      <Box>
        <div className="row">
          <ErrorBox>{error}</ErrorBox>
          <button className="button" onClick={props.retry}>
            Retry
          </button>
        </div>
      </Box>
    );
  if (!available)
    return (
      <Box>
        <div className="row muted">
          <Spinner /> {`Fetching the ${name} release list on the server…`}
        </div>
      </Box>
    );

  const lineKey = line !== null && available.lines.some(([key]) => key === line) ? line : (available.lines[0]?.[0] ?? "");
  const versions = lineVersions(kind, available, lineKey);
  const chosen = version !== null && versions.includes(version) ? version : (versions[0] ?? null);
  const nvmTarget = kind === "node" && scan.nvm !== null && target === "nvm";
  const arch = scan.arch[kind] ?? null;
  const box = checked ?? (nvmTarget ? !scan.nvm?.defaultVersion : !scan.systemDefault[kind]);
  const installed = scan.installs.some(
    (i) => i.runtime === kind && i.version === chosen && i.origin.kind === (nvmTarget ? "nvm" : "quarn") && (!nvmTarget || i.realPath.startsWith(`${home}/`)),
  );
  const disabled = !chosen || busy || installed || (!nvmTarget && (!arch || !scan.canSudo));
  const install = () => {
    if (!chosen) return;
    if (nvmTarget) void props.runTask(`install:${kind}`, () => runtimesApi.nvmInstall(serverId, chosen, box, `nvm install ${chosen} for ${user}`));
    else if (arch) void props.runTask(`install:${kind}`, () => runtimesApi.install(serverId, kind, chosen, arch, box, null));
  };

  let note: string;
  if (nvmTarget) note = `Runs \`nvm install ${chosen ?? "<version>"}\` as ${user}. Nothing outside ${home}/.nvm is touched.`;
  else if (arch)
    note = `Official ${name} build for linux-${arch} from ${SOURCES[kind]}, checked against the published SHA-256, unpacked to ${installFolder(kind, chosen ?? "<version>")}. Other versions are left untouched.`;
  else if (kind === "node" && scan.host.musl)
    note = "nodejs.org publishes no official Node.js build for musl systems such as Alpine. Install Node.js with the distribution's package manager instead.";
  else note = `There is no official ${name} build for ${scan.host.machine}.`;

  return (
    <Box>
      <div className="row runtimes-install">
        <select aria-label="Release line" value={lineKey} onChange={(e) => (setLine(e.target.value), setVersion(null))}>
          {available.lines.map(([key, label]) => (
            <option key={key} value={key}>
              {label}
            </option>
          ))}
        </select>
        <select aria-label="Version" value={chosen ?? ""} onChange={(e) => setVersion(e.target.value)}>
          {versions.map((v, i) => (
            <option key={v} value={v}>
              {i === 0 ? `${v} (newest)` : v}
            </option>
          ))}
        </select>
        {kind === "node" && scan.nvm && (
          <select aria-label="Target" value={target} onChange={(e) => (setTarget(e.target.value as Target), setChecked(null))}>
            <option value="system">System-wide (Quarn)</option>
            <option value="nvm">{`nvm for ${user}`}</option>
          </select>
        )}
        <button className="button primary" disabled={disabled} onClick={install}>
          {busy ? <Spinner /> : installed ? "Installed" : "Install"}
        </button>
      </div>
      <label className="row small">
        <input type="checkbox" checked={box} onChange={(e) => setChecked(e.target.checked)} />
        {nvmTarget ? "Make it the nvm default alias" : `Set as the system default (${RUNTIME_BINARIES[kind].join(", ")} in /usr/local/bin)`}
      </label>
      <p className="muted small">{note}</p>
    </Box>
  );
}

function Box({ children }: { children: React.ReactNode }) {
  return (
    <section className="runtimes-section">
      <h2>Install a version</h2>
      <div className="card runtimes-pm2">{children}</div>
    </section>
  );
}
