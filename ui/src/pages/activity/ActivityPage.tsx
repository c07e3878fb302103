// The activity log as a filterable table, with copy, CSV export and clearing.
import { useEffect, useState } from "react";
import { activityApi, type ActivityEntry } from "../../api/activity";
import { shellApi } from "../../api/app";
import { errorText, toast } from "../../ipc";
import { ConfirmModal } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { useNewestOnly } from "../../state/newest_only";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { copyText, filterEntries, lookOf, serverNames, timeText, type Category } from "./activity_view";

export function ActivityPage() {
  const { servers } = useStore(viewStore);
  const [entries, setEntries] = useState<ActivityEntry[] | null>(null);
  const [category, setCategory] = useState<Category>("all");
  const [server, setServer] = useState("");
  const [search, setSearch] = useState("");
  const [confirmClear, setConfirmClear] = useState(false);
  // A refresh still on its way when the log is cleared must not bring the cleared entries back.
  const newestRead = useNewestOnly();
  const load = () => {
    const newest = newestRead();
    return activityApi
      .list()
      .then((answer) => newest() && setEntries(answer))
      .catch((reason) => toast(errorText(reason), "error"));
  };
  useEffect(() => void load(), []);
  const shown = entries ? filterEntries(entries, category, server, search) : [];
  const savedNames = new Set(servers.map((s) => s.name));
  const exportCsv = async () => {
    const path = await shellApi.saveFile({ title: "Export activity", defaultPath: "quarn-activity.csv" }).catch(() => null);
    if (!path) return;
    try {
      await activityApi.exportCsv(path, shown.map((e) => e.id));
      toast(`Exported ${shown.length} entries`, "info");
    } catch (reason) {
      toast(errorText(reason), "error");
    }
  };
  const copy = (entry: ActivityEntry) =>
    shellApi
      .copyText(copyText(entry))
      .then(() => toast("Copied", "info"))
      .catch((reason) => toast(errorText(reason), "error"));
  const clear = () =>
    activityApi
      .clear()
      .then(load)
      .catch((reason) => toast(errorText(reason), "error"));
  return (
    <div className="page activity">
      <div className="page-head">
        <h1>Activity</h1>
        <div className="segmented" role="radiogroup" aria-label="Category">
          {(
            [
              ["all", "All"],
              ["changes", "Changes"],
              ["problems", "Problems"],
            ] as const
          ).map(([value, label]) => (
            <button key={value} role="radio" aria-checked={category === value} className={category === value ? "on" : ""} onClick={() => setCategory(value)}>
              {label}
            </button>
          ))}
        </div>
        <select className="input select" value={server} onChange={(e) => setServer(e.target.value)} aria-label="Server">
          <option value="">All servers</option>
          {serverNames(entries ?? []).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <span className="grow" />
        <label className="search-field">
          <Icon name="search" size={14} />
          <input value={search} placeholder="Search activity" onChange={(e) => setSearch(e.target.value)} />
        </label>
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={() => void load()}>
          <Icon name="refresh" />
        </button>
        <button className="icon-button" title="Export CSV" aria-label="Export CSV" disabled={shown.length === 0} onClick={() => void exportCsv()}>
          <Icon name="download" />
        </button>
        <button className="icon-button" title="Clear the log" aria-label="Clear the log" disabled={!entries || entries.length === 0} onClick={() => setConfirmClear(true)}>
          <Icon name="trash" />
        </button>
      </div>
      <div className="page-body">
        {entries && entries.length === 0 ? (
          <div className="empty-state">
            <Icon name="history" size={30} className="muted" />
            <h2>No activity yet</h2>
            <p className="muted">Changes Quarn makes on your servers, and their results, are listed here and kept on this computer.</p>
          </div>
        ) : (
          entries && (
            <>
              <div className="card table-card">
                <table className="grid selectable hover-rows" data-cols="activity">
                  <thead>
                    <tr>
                      <th>Time</th>
                      <th>Server</th>
                      <th>Event</th>
                      <th>Details</th>
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {shown.map((e) => {
                      const look = lookOf(e.kind);
                      const details = e.command ?? e.detail;
                      return (
                        <tr key={e.id}>
                          <td className="small muted nowrap">{timeText(e.date)}</td>
                          <td className="small">{e.server === "" ? "—" : savedNames.has(e.server) ? <b>{e.server}</b> : e.server}</td>
                          <td>
                            <Icon name={look.icon} size={13} className={look.colour} /> {e.title}
                          </td>
                          <td className={`small details ${e.command ? "mono" : ""}`} title={details}>
                            {details}
                          </td>
                          <td>
                            <button className="icon-button" title={e.command ? "Copy command" : "Copy"} aria-label={e.command ? "Copy command" : "Copy"} onClick={() => void copy(e)}>
                              <Icon name="copy" size={12} />
                            </button>
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              </div>
              {shown.length === 0 && <p className="small muted empty-line">Nothing matches the filter.</p>}
            </>
          )
        )}
      </div>
      {confirmClear && (
        <ConfirmModal
          title="Clear the activity log?"
          message={`This removes ${entries?.length ?? 0} entries from this computer. Nothing changes on your servers.`}
          confirmLabel="Clear"
          danger
          onConfirm={() => void clear()}
          onClose={() => setConfirmClear(false)}
        />
      )}
    </div>
  );
}
