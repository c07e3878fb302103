// The "Add a site" dialog: a static, PHP or proxy site on one of the installed web servers.
import { useState } from "react";
import { webApi, type NewSite, type WebEngine } from "../../api/webservers";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import type { WebPageContext } from "./web_context";
import { engineTitle, installedEngines, preselectEngine, siteNameFromDomains, splitDomains } from "./web_view";

type Kind = NewSite["type"];

export function AddSiteDialog(props: { ctx: WebPageContext; engine: WebEngine | null; onCreated: () => void; onClose: () => void }) {
  const { ctx, onCreated, onClose } = props;
  const d = ctx.detection;
  const [engine, setEngine] = useState<WebEngine>(() => preselectEngine(d, props.engine));
  const [names, setNames] = useState("");
  const [kind, setKind] = useState<Kind>("static");
  const [root, setRoot] = useState<string | null>(null);
  const [socket, setSocket] = useState(d.phpSockets[0] ?? "");
  const [target, setTarget] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const domains = splitDomains(names);
  const suggestedRoot = `/var/www/${siteNameFromDomains(domains)}`;
  const ols = engine === "ols";

  const create = () => {
    if (running || domains.length === 0) return;
    const typed = root?.trim() ?? "";
    const site: NewSite = {
      engine,
      domains,
      type: kind,
      root: kind === "proxy" ? "" : typed !== "" ? typed : suggestedRoot,
      phpSocket: kind === "php" && !ols ? socket : "",
      proxyTarget: kind === "proxy" ? target.trim() : "",
    };
    setRunning(true);
    setError(null);
    webApi
      .createSite(ctx.server.id, site)
      .then(
        ({ result, note }) => {
          if (result.succeeded) {
            toast(`${domains[0]} is live on ${engineTitle(engine)}.${note} ${result.summary}`, "ok");
            onCreated();
          } else if (result.transportOk) setError(`${result.summary}\n${result.output}`);
          else setError(result.output);
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => setRunning(false));
  };

  const engines = installedEngines(d).map((s) => s.engine);
  const kinds: [Kind, string][] = [
    ["static", "Static files"],
    ["php", ols ? "PHP (lsphp)" : "PHP-FPM"],
    ["proxy", "Reverse proxy"],
  ];
  return (
    <Modal
      title="Add a site"
      description="The configuration is tested before the server reloads; a failing test removes it again."
      width={560}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={running || domains.length === 0} onClick={create}>
            {running && <Spinner />} Create site
          </button>
        </>
      }
    >
      <div className="form web-add-site">
        <div className="field">
          <span className="field-label">Web server</span>
          <div className="segmented" role="group" aria-label="Web server">
            {engines.map((e) => (
              <button key={e} className={engine === e ? "on" : ""} onClick={() => setEngine(e)}>
                {engineTitle(e)}
              </button>
            ))}
          </div>
        </div>
        <label className="field">
          <span className="field-label">{engine === "caddy" ? "Addresses" : "Domains"}</span>
          <input className="input" value={names} placeholder="example.com www.example.com" onChange={(e) => setNames(e.target.value)} />
        </label>
        <div className="field">
          <span className="field-label">Type</span>
          <div className="segmented" role="group" aria-label="Type">
            {kinds.map(([value, label]) => (
              <button key={value} className={kind === value ? "on" : ""} onClick={() => setKind(value)}>
                {label}
              </button>
            ))}
          </div>
        </div>
        {kind !== "proxy" && (
          <label className="field">
            <span className="field-label">Document root</span>
            <input className="input mono" value={root ?? suggestedRoot} onChange={(e) => setRoot(e.target.value)} />
            <span className="muted small">The folder is created when missing, with a placeholder page if it is empty.</span>
          </label>
        )}
        {kind === "php" && !ols && (
          <label className="field">
            <span className="field-label">PHP-FPM socket</span>
            {d.phpSockets.length === 0 ? (
              <span className="warn-text small">No PHP-FPM socket was found. Install PHP-FPM from the Runtimes module first.</span>
            ) : (
              <select className="input select mono" value={socket} onChange={(e) => setSocket(e.target.value)}>
                {d.phpSockets.map((s) => (
                  <option key={s} value={s}>
                    {s}
                  </option>
                ))}
              </select>
            )}
          </label>
        )}
        {kind === "proxy" && (
          <label className="field">
            <span className="field-label">Forward to</span>
            <input className="input mono" value={target} placeholder="127.0.0.1:3000" onChange={(e) => setTarget(e.target.value)} />
          </label>
        )}
        {error !== null && <ErrorBox>{error}</ErrorBox>}
      </div>
    </Modal>
  );
}
