// The "Sites" tab: the sites of every installed web server in one table, with a filter, the
// certificate's days left, and each row's edit, logs, enable or disable, HTTPS, copy and delete.
import { useEffect, useState } from "react";
import { webApi, type ApplyResult, type ListedSite, type SiteListing, type WebEngine } from "../../api/webservers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu, type MenuItem } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import type { WebPageContext } from "./web_context";
import {
  canCertify,
  canToggle,
  deleteQuestion,
  disableQuestion,
  editorTitle,
  engineTitle,
  filterSites,
  httpsBadge,
  installedEngines,
  kindLabel,
  siteLogSource,
  siteTitle,
} from "./web_view";

export function SitesTab({ ctx, filter, setFilter }: { ctx: WebPageContext; filter: WebEngine | null; setFilter: (e: WebEngine | null) => void }) {
  const { server, canSudo, version } = ctx;
  const [listing, setListing] = useState<SiteListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [running, setRunning] = useState<string | null>(null);
  const newest = useNewestOnly();

  useEffect(() => {
    const current = newest();
    webApi.sites(server.id).then(
      (answer) => {
        if (!current()) return;
        setListing(answer);
        setError(answer.error);
      },
      (reason) => current() && setError(errorText(reason)),
    );
  }, [server.id, version, newest]);

  const engines = installedEngines(ctx.detection).map((s) => s.engine);
  const rows = listing ? filterSites(listing.sites, filter, search) : [];
  const now = Date.now();

  const change = (site: ListedSite, call: () => Promise<ApplyResult>, title: string, message: string) => {
    setRunning(site.id);
    call()
      .then(
        (result) => ctx.finish(result, title, message),
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => setRunning(null));
  };

  const toggle = (site: ListedSite) => {
    const enable = !site.enabled;
    const run = () =>
      change(site, () => webApi.toggleSite(server.id, site, enable), `${enable ? "Enable" : "Disable"} ${site.name}`, `${site.name} ${enable ? "enabled" : "disabled"}`);
    if (enable) run();
    else ctx.confirm(disableQuestion(site), run);
  };

  const remove = (site: ListedSite) =>
    ctx.confirm(deleteQuestion(site), () => change(site, () => webApi.deleteSite(server.id, site), `Delete ${site.name}`, `${site.name} deleted`));

  const menuItems = (site: ListedSite): MenuItem[] => {
    const items: MenuItem[] = [];
    if (canToggle(site)) items.push({ label: site.enabled ? "Disable site" : "Enable site", onSelect: () => toggle(site), disabled: !canSudo });
    if (canCertify(site)) items.push({ label: "Enable HTTPS (Let's Encrypt)…", onSelect: () => ctx.https(site), disabled: !canSudo });
    items.push({
      label: "Copy config path",
      onSelect: () => {
        void navigator.clipboard?.writeText(site.path);
        toast("Config path copied", "ok");
      },
    });
    items.push({ label: "Delete site…", onSelect: () => remove(site), danger: true, separatorBefore: true, disabled: !canSudo });
    return items;
  };

  return (
    <div className="web-sites">
      <div className="row web-toolbar">
        <div className="chips">
          <button className={`chip ${filter === null ? "on" : ""}`} onClick={() => setFilter(null)}>
            All
          </button>
          {engines.map((e) => (
            <button key={e} className={`chip ${filter === e ? "on" : ""}`} onClick={() => setFilter(e)}>
              {engineTitle(e)}
            </button>
          ))}
        </div>
        <label className="search-field">
          <Icon name="search" size={14} />
          <input placeholder="Filter sites" value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
        <span className="spacer" />
        <button className="button primary" disabled={engines.length === 0 || !canSudo} onClick={() => ctx.addSite(filter)}>
          <Icon name="add" size={14} /> Add site
        </button>
      </div>
      {error !== null && <ErrorBox>{error}</ErrorBox>}
      {!listing && error === null ? (
        <div className="empty-state">
          <Spinner size={20} />
          <p className="muted">Reading site configurations…</p>
        </div>
      ) : listing && rows.length === 0 ? (
        <p className="muted">{listing.sites.length > 0 ? "No site matches." : "No sites are configured yet."}</p>
      ) : listing ? (
        <table className="grid web-sites-table">
          <thead>
            <tr>
              <th>Site</th>
              <th className="web-col-server">Server</th>
              <th className="web-col-type">Type</th>
              <th className="web-col-target">Serves</th>
              <th className="web-col-ports">Ports</th>
              <th className="web-col-https">HTTPS</th>
              <th className="web-col-actions" />
            </tr>
          </thead>
          <tbody>
            {rows.map((site) => {
              const badge = httpsBadge(site, listing.certDates, now);
              const logs = siteLogSource(site);
              return (
                <tr key={site.id} className={site.enabled ? "" : "web-disabled"} data-site={site.name}>
                  <td>
                    <div className="row">
                      <span className={`dot ${site.enabled ? "dot-ok" : "dot-muted"}`} aria-hidden="true" />
                      <b className="cut-line" title={siteTitle(site)}>
                        {siteTitle(site)}
                      </b>
                    </div>
                    <div className="muted small cut-line" title={site.name}>
                      {site.domains.length > 1 && `+${site.domains.length - 1} more · `}
                      {site.name}
                    </div>
                  </td>
                  <td>{engineTitle(site.engine)}</td>
                  <td>{kindLabel(site.kind)}</td>
                  <td className="mono small web-target" title={site.target}>
                    {site.target}
                  </td>
                  <td className="mono small cut-line" title={site.ports.join(", ")}>
                    {site.ports.join(", ")}
                  </td>
                  <td>
                    {badge.tone === "muted" ? (
                      <span className="muted">no</span>
                    ) : (
                      <span
                        className={`web-badge ${badge.tone}`}
                        title={badge.until !== null ? `Certificate valid until ${new Date(badge.until * 1000).toLocaleString()}` : undefined}
                      >
                        {badge.text}
                      </span>
                    )}
                  </td>
                  <td className="web-actions">
                    {running === site.id ? (
                      <Spinner />
                    ) : (
                      <div className="row">
                        <button
                          className="icon-button"
                          title={site.engine === "caddy" ? "Edit the Caddyfile" : "Edit configuration"}
                          aria-label={site.engine === "caddy" ? "Edit the Caddyfile" : "Edit configuration"}
                          onClick={() => ctx.editFile(editorTitle(site), site.path, site.engine)}
                        >
                          <Icon name="edit" />
                        </button>
                        {logs && (
                          <button className="icon-button" title="Open this site's logs" aria-label="Open this site's logs" onClick={() => ctx.showLogs(logs)}>
                            <Icon name="logs" />
                          </button>
                        )}
                        <Menu
                          align="right"
                          items={menuItems(site)}
                          button={(open) => (
                            <button className="icon-button" title={`More for ${site.name}`} aria-label={`More for ${site.name}`} onClick={open}>
                              <Icon name="more" />
                            </button>
                          )}
                        />
                      </div>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
    </div>
  );
}
