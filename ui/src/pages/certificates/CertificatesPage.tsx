// The Certificates page: the certificates certbot, nginx, Apache and Caddy keep on the server,
// when each expires, and certbot's renewals and deletions.
import { useCallback, useEffect, useRef, useState } from "react";
import { certsApi, type Certificate, type CertificateList, type CertificateUse } from "../../api/certificates";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { setModule } from "../../state/navigation";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import { viewStore } from "../../state/view";
import { sudoAdvice } from "../../state/server_facts";
import { expiryBanner, expiryCell, failureTitle, headerLine, renewalProblems, sourceText, sudoRefused, type RenewalProblem } from "./cert_view";
import "./certificates.css";

interface Failure {
  title: string;
  problems: RenewalProblem[];
  sudoRefused: boolean;
}

type Deletion = { cert: Certificate; inUse: CertificateUse[] } | { cert: Certificate; inactive: CertificateUse[] };

const copy = (text: string, notice: string) => {
  void navigator.clipboard?.writeText(text);
  toast(notice, "ok");
};

export function CertificatesPage({ server }: { server: Server }) {
  const id = server.id;
  const [list, setList] = useState<CertificateList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [checking, setChecking] = useState(false);
  const [deletion, setDeletion] = useState<Deletion | null>(null);
  const newest = useNewestOnly();
  // The certificate the start route asked to delete, until a list holding it has loaded.
  const askedDelete = useRef<string | null>(viewStore.get().devTab?.startsWith("delete/") ? viewStore.get().devTab!.slice(7) : null);

  const load = useCallback(() => {
    const current = newest();
    certsApi.load(id).then(
      (answer) => {
        if (!current()) return;
        setList(answer);
        setError(null);
      },
      (reason) => current() && setError(errorText(reason)),
    );
  }, [id, newest]);
  useEffect(load, [load]);

  const renew = (name: string | null) =>
    certsApi
      .renew(id, name)
      .then(
        async (taskId) => {
          showTask(taskId);
          const task = await waitForTask(taskId);
          if (task.status === "failed") 
            setFailure({ title: failureTitle(task.title), problems: renewalProblems(task.logs, server.host), sudoRefused: sudoRefused(task.logs) });
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(load);

  const askDelete = useCallback(
    (cert: Certificate) => {
      if (checking) return;
      setChecking(true);
      certsApi
        .usage(id, cert.name)
        .then(
          (uses) => {
            const active = uses.filter((u) => u.active);
            setDeletion(active.length > 0 ? { cert, inUse: active } : { cert, inactive: uses.filter((u) => !u.active) });
          },
          (reason) => toast(errorText(reason), "error"),
        )
        .finally(() => setChecking(false));
    },
    [checking, id],
  );

  useEffect(() => {
    const name = askedDelete.current;
    const cert = name && list?.certs.find((c) => c.name === name && c.letsEncrypt);
    if (!cert) return;
    askedDelete.current = null;
    askDelete(cert);
  }, [list, askDelete]);

  const remove = (cert: Certificate) =>
    certsApi
      .remove(id, cert.name)
      .then(
        async (taskId) => {
          showTask(taskId);
          await waitForTask(taskId);
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(load);

  const now = Date.now();
  const banner = list ? expiryBanner(list, now) : null;
  const openWebServer = () => setModule(server.id, "webServers");

  return (
    <div className="page certs-page">
      <div className="page-head row">
        <h1>Certificates</h1>
        <span className="muted">{list ? headerLine(list) : "Reading…"}</span>
        <span className="spacer" />
        <button className="button" onClick={openWebServer}>
          <Icon name="add" size={14} /> New certificate
        </button>
        {list?.hasCertbot && (
          <button className="button" title="certbot renew: renews certificates that expire within 30 days" onClick={() => void renew(null)}>
            Renew all
          </button>
        )}
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={load}>
          <Icon name="refresh" />
        </button>
      </div>
      <div className="page-body">
        {error !== null && <ErrorBox>{error}</ErrorBox>}
        {list?.error && <ErrorBox>{list.error}</ErrorBox>}
        {banner && (
          <div className="certs-banner row">
            <Icon name="warning" />
            <span className="grow">{banner.text}</span>
            {banner.canRenew && (
              <button className="button primary" onClick={() => void renew(banner.cert.name)}>
                Renew now
              </button>
            )}
          </div>
        )}
        {!list && error === null ? (
          <div className="empty-state">
            <Spinner size={20} />
            <p className="muted">Looking for certificates…</p>
          </div>
        ) : list && list.certs.length === 0 && !list.error ? (
          <div className="empty-state">
            <h2>No certificates found</h2>
            <p className="muted">
              Quarn looks in /etc/letsencrypt, nginx and Apache configs, and Caddy's storage. Enable HTTPS for a site in Web server to get one from Let's
              Encrypt.
            </p>
            <button className="button primary" onClick={openWebServer}>
              Open Web server
            </button>
          </div>
        ) : list && list.certs.length > 0 ? (
          <table className="grid certs-table">
            <thead>
              <tr>
                <th>Certificate</th>
                <th>Expires</th>
                <th>Issuer</th>
                <th>Source</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {list.certs.map((cert) => {
                const cell = expiryCell(cert.expires, now);
                return (
                  <tr key={cert.path} data-cert={cert.name}>
                    <td>
                      <b>{cert.name}</b>
                      <div className="muted small row">
                        <span>{cert.domains.join(", ")}</span>
                        <button className="icon-button" title="Copy the domains" aria-label="Copy the domains" onClick={() => copy(cert.domains.join(" "), "Domains copied")}>
                          <Icon name="copy" size={12} />
                        </button>
                      </div>
                    </td>
                    <td title={cert.expires !== null ? new Date(cert.expires * 1000).toLocaleString() : undefined}>
                      <span className={`certs-days ${cell.tone}`}>{cell.text}</span>
                      <div className="certs-bar">
                        <div className={cell.tone} style={{ width: `${cell.bar}%` }} />
                      </div>
                    </td>
                    <td>{cert.issuer || "—"}</td>
                    <td>{sourceText(cert)}</td>
                    <td className="certs-actions">
                      <div className="row">
                        <button className="icon-button" title="Copy the path" aria-label="Copy the path" onClick={() => copy(cert.path, "Path copied")}>
                          <Icon name="copy" />
                        </button>
                        {cert.letsEncrypt && list.hasCertbot && (
                          <>
                            <button className="button" onClick={() => void renew(cert.name)}>
                              Renew
                            </button>
                            <button className="button danger" disabled={checking} onClick={() => askDelete(cert)}>
                              Delete
                            </button>
                          </>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        ) : null}
      </div>
      {failure && (
        <Modal title={failure.title} width={620} onClose={() => setFailure(null)} footer={<button className="button primary" onClick={() => setFailure(null)}>Dismiss</button>}>
          {failure.problems.length === 0 && failure.sudoRefused ? (
            <p>Renewing certificates needs sudo. {sudoAdvice(server)}</p>
          ) : failure.problems.length === 0 ? (
            <p>certbot didn't say why. Open the task in Tasks for its full output.</p>
          ) : (
            failure.problems.map((p, i) => (
              <div key={i} className="certs-problem">
                <b>{p.domain}</b>
                <div className="mono small selectable">{p.detail}</div>
                <p className="certs-advice">{p.advice}</p>
              </div>
            ))
          )}
        </Modal>
      )}
      {deletion && "inUse" in deletion && (
        <Modal
          title={`${deletion.cert.name} is still in use`}
          width={560}
          onClose={() => setDeletion(null)}
          footer={
            <button className="button primary" onClick={() => setDeletion(null)}>
              Close
            </button>
          }
        >
          <p>These config files load this certificate. Deleting it now would stop the server from starting or reloading:</p>
          <ul className="mono small">
            {deletion.inUse.map((u) => (
              <li key={u.file}>{u.file}</li>
            ))}
          </ul>
        </Modal>
      )}
      {deletion && "inactive" in deletion && (
        <ConfirmModal
          title={`Delete ${deletion.cert.name}?`}
          message={
            <>
              certbot removes the certificate for {deletion.cert.domains.join(", ")} and its renewal settings, so it won't be renewed again. It isn't revoked.
              This can't be undone.
              {deletion.inactive.length > 0 && (
                <>
                  <br />
                  Mentioned in sites that aren't enabled; they won't start if you enable them later:
                  {deletion.inactive.map((u) => (
                    <span key={u.file} className="mono small certs-file">
                      {u.file}
                    </span>
                  ))}
                </>
              )}
            </>
          }
          confirmLabel="Delete certificate"
          danger
          onConfirm={() => void remove(deletion.cert)}
          onClose={() => setDeletion(null)}
        />
      )}
    </div>
  );
}
