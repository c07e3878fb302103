// The HTTPS dialog: certbot gets a certificate for a site's names and lets its plugin add the
// HTTPS listener and the redirect; its output shows as it comes.
import { useCallback, useEffect, useRef, useState } from "react";
import { certbotApi, webApi, type LinesEvent, type ListedSite } from "../../api/webservers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { Channel, errorText } from "../../ipc";
import type { WebPageContext } from "./web_context";
import { engineTitle, keepLast } from "./web_view";

export const EMAIL_KEY = "quarn.letsencrypt.email";

export function certbotOutcome(status: number): string {
  return status === 0
    ? "Certificate installed. HTTP requests are now redirected to HTTPS."
    : `certbot failed (exit ${status}). The site configuration was left unchanged.`;
}

export function HttpsDialog({ ctx, site, onClose }: { ctx: WebPageContext; site: ListedSite; onClose: () => void }) {
  const [email, setEmail] = useState(() => localStorage.getItem(EMAIL_KEY) ?? "");
  const [lines, setLines] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const box = useRef<HTMLPreElement>(null);
  // The running request: its stream id once the answer came, and whether it was stopped before.
  const run = useRef<{ id: string | null; stopped: boolean } | null>(null);
  const stop = useCallback(() => {
    const current = run.current;
    run.current = null;
    if (!current) return;
    current.stopped = true;
    if (current.id) void webApi.stopStream(current.id).catch(() => {});
  }, []);
  // Closed in any way while certbot runs (the page left too), the dialog interrupts it.
  useEffect(() => stop, [stop]);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines]);

  const start = () => {
    const address = email.trim();
    if (running || address === "") return;
    localStorage.setItem(EMAIL_KEY, address);
    setLines([]);
    setStatus(null);
    setError(null);
    setRunning(true);
    const handle = { id: null as string | null, stopped: false };
    run.current = handle;
    const channel = new Channel<LinesEvent>((message) => {
      if (handle.stopped) return;
      if (message.event === "lines") setLines((l) => keepLast(l, message.data));
      else {
        handle.stopped = true;
        if (run.current === handle) run.current = null;
        setRunning(false);
        setStatus(message.data ?? -1);
        ctx.refresh();
      }
    });
    certbotApi.run(ctx.server.id, site.engine, site.certbotDomains, address, channel).then(
      (id) => {
        handle.id = id;
        if (handle.stopped) void webApi.stopStream(id).catch(() => {});
      },
      (reason) => {
        if (handle.stopped) return;
        handle.stopped = true;
        if (run.current === handle) run.current = null;
        setRunning(false);
        setError(errorText(reason));
      },
    );
  };

  const requestClose = () => (running ? setAsking(true) : onClose());
  const title = site.certbotDomains[0] ?? site.name;
  return (
    <>
      <Modal
        title={`HTTPS for ${title}`}
        width={640}
        onClose={requestClose}
        description={`Requests a free certificate with certbot and lets its ${engineTitle(site.engine)} plugin add the HTTPS listener and an HTTP to HTTPS redirect to this site. certbot is installed first if it is missing. The domains must already point to this server.`}
        footer={
          <>
            <button className="button" onClick={requestClose}>
              {status === null ? "Cancel" : "Close"}
            </button>
            <button className="button primary" disabled={running || email.trim() === ""} onClick={start}>
              {running && <Spinner />} Request certificate
            </button>
          </>
        }
      >
        <div className="form web-add-site">
          <div className="field">
            <span className="field-label">Names</span>
            <span className="mono">{site.certbotDomains.join(", ")}</span>
          </div>
          <label className="field">
            <span className="field-label">Email</span>
            <input className="input" type="email" value={email} placeholder="you@example.com" onChange={(e) => setEmail(e.target.value)} />
          </label>
        </div>
        {error !== null && <ErrorBox>{error}</ErrorBox>}
        {status !== null && (status === 0 ? <div className="success-box">{certbotOutcome(status)}</div> : <ErrorBox>{certbotOutcome(status)}</ErrorBox>)}
        {(lines.length > 0 || running) && (
          <pre className="web-output selectable" ref={box}>
            {lines.join("\n")}
          </pre>
        )}
      </Modal>
      {asking && (
        <ConfirmModal
          title="Stop certbot?"
          message="certbot is still running. Closing this window interrupts it."
          confirmLabel="Stop and close"
          danger
          onConfirm={() => {
            stop();
            onClose();
          }}
          onClose={() => setAsking(false)}
        />
      )}
    </>
  );
}
