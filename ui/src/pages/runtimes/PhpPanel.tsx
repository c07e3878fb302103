// The PHP tab of the Runtimes page: the PHP lines installed from the distribution's packages, with
// their updates and FPM state, the current default and the lines that apt offers.
import { useEffect, useState } from "react";
import { runtimesApi, type PhpOverview } from "../../api/runtimes";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { defaultLine, offeredLines } from "./runtimes_view";

export function PhpPanel({ serverId, packageManager }: { serverId: string; packageManager: string }) {
  const [overview, setOverview] = useState<PhpOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const begin = useNewestOnly();
  const apt = packageManager === "apt-get";

  useEffect(() => {
    setOverview(null);
    setError(null);
    if (!apt) return;
    const newest = begin();
    runtimesApi.phpOverview(serverId).then(
      (answer) => newest() && setOverview(answer),
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [serverId, apt, begin]);

  if (!apt) return <p className="muted">PHP is managed from the distribution's packages on apt-based servers (Debian, Ubuntu).</p>;
  if (error) return <ErrorBox>{error}</ErrorBox>;
  if (!overview) return <Spinner />;
  const current = defaultLine(overview.alternative);
  const offered = offeredLines(overview);
  return (
    <section className="runtimes-section">
      <div className="row">
        <h2>PHP versions</h2>
        {overview.alternative && <span className="muted mono small">{`php → ${overview.alternative}`}</span>}
      </div>
      {overview.lines.length === 0 ? (
        <p className="muted">No PHP version from the distribution's packages is installed.</p>
      ) : (
        <div className="card table-card">
          <table className="grid runtimes-table">
            <thead>
              <tr>
                <th>Version</th>
                <th>Package</th>
                <th>FPM</th>
              </tr>
            </thead>
            <tbody>
              {overview.lines.map((l) => (
                <tr key={l.line}>
                  <td>
                    <strong>{`PHP ${l.line}`}</strong> {current === l.line && <span className="pill">Default</span>}
                    {l.updateAvailable && <div className="pill warn-text">{`${l.candidate} available`}</div>}
                  </td>
                  <td className="mono small">{l.pkgVersion || "not from a package"}</td>
                  <td>{l.hasFpm ? `${l.fpmActive || "unknown"} · ${l.fpmEnabled || "unknown"}` : "—"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {offered.length > 0 && (
        <p className="muted small">{`Offered by apt: ${offered.map(([line, candidate]) => `PHP ${line} (${candidate})`).join(", ")}`}</p>
      )}
    </section>
  );
}
