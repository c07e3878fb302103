// The package updates sheet: the pending updates with their versions, a fresh check, and the
// installs of all or only the security updates as a task.
import { quickApi } from "../../api/quick";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";
import { localDateTime } from "./quick_view";

export function updatesConfirmTitle(n: number, securityOnly: boolean): string {
  return `Install ${n} ${securityOnly ? "security " : ""}${n === 1 ? "update" : "updates"}?`;
}

export function UpdatesSheet({ page }: { page: QuickPage }) {
  const info = page.updates;
  const installing = page.busy.has("install-updates");
  const n = info?.packages.length ?? 0;
  const install = (securityOnly: boolean) =>
    page.ask({
      title: updatesConfirmTitle(securityOnly ? (info?.securityCount ?? 0) : n, securityOnly),
      message: "Services that are updated are restarted by their packages, so short interruptions are possible. Existing configuration files are kept.",
      confirmLabel: "Install",
      run: () =>
        void page.task("install-updates", () => quickApi.installUpdates(page.server.id, securityOnly)).then(() => {
          void page.loadUpdates(false);
          void page.refreshState();
        }),
    });
  const status = info
    ? `${info.manager} · ${n} pending${info.checked !== null ? ` · index updated ${localDateTime(info.checked)}` : ""}`
    : (page.updatesError ?? "Checking…");
  return (
    <Modal
      title="Package updates"
      width={720}
      onClose={() => page.openSheet(null)}
      footer={
        <>
          <button className="button" onClick={() => page.openSheet(null)}>
            Close
          </button>
          {n > 0 && (
            <>
              <button
                className="button"
                disabled={installing || !info?.securityCount || info?.manager === "apk" || !page.canSudo}
                onClick={() => install(true)}
              >
                Install security updates only ({info?.securityCount ?? 0})
              </button>
              <button className="button primary" disabled={installing || !page.canSudo} onClick={() => install(false)}>
                {installing && <Spinner />}
                Install all ({n})
              </button>
            </>
          )}
        </>
      }
    >
      <AdminNote page={page} />
      {page.state?.rebootRequired && (
        <InfoBox>
          <div className="row">
            <span className="grow">The server needs a restart to finish earlier updates.</span>
            <button className="button small" onClick={() => page.openSheet("power")}>
              Reboot…
            </button>
          </div>
        </InfoBox>
      )}
      <div className="row">
        <span className="grow">{status}</span>
        <button className="button" disabled={page.updatesLoading || installing || !page.canSudo} onClick={() => void page.loadUpdates(true)}>
          {page.updatesLoading && <Spinner />}
          Check now
        </button>
      </div>
      {info && !page.updatesLoading && page.updatesError && <ErrorBox>{page.updatesError}</ErrorBox>}
      {info &&
        (n === 0 ? (
          <p className="muted">Everything is up to date.</p>
        ) : (
          <table className="grid">
            <thead>
              <tr>
                <th>Package</th>
                <th>Installed</th>
                <th>Available</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {info.packages.map((p) => (
                <tr key={p.name}>
                  <td className="mono">{p.name}</td>
                  <td className="mono small">{p.current}</td>
                  <td className="mono small">{p.new}</td>
                  <td>{p.security && <span className="text-badge">security</span>}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ))}
    </Modal>
  );
}
