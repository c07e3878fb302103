// The hosts of the user's SSH client configuration, to import at once or fill the form with.
import { useState } from "react";
import { serversApi, type SshConfigHost } from "../../api/servers";
import { errorText, toast } from "../../ipc";
import { Spinner } from "../../frame/icons";
import { upsertServer } from "../../state/navigation";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { importRecord, isGitHost, isSavedEntry } from "./form_rules";
import { GroupPicker } from "./GroupPicker";

export function SshImportList(props: {
  hosts: SshConfigHost[];
  onBack: () => void;
  onFill: (host: SshConfigHost) => void;
  onDone: () => void;
}) {
  const { servers } = useStore(viewStore);
  const [selected, setSelected] = useState(
    () => new Set(props.hosts.filter((h) => !isSavedEntry(h, servers) && !isGitHost(h.host)).map((h) => h.alias)),
  );
  const [group, setGroup] = useState("Production");
  const [importing, setImporting] = useState(false);
  const toggle = (alias: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(alias)) next.delete(alias);
      else next.add(alias);
      return next;
    });
  const run = async () => {
    setImporting(true);
    let count = 0;
    for (const host of props.hosts.filter((h) => selected.has(h.alias))) {
      try {
        upsertServer(await serversApi.save(importRecord(host, group), {}));
        count++;
      } catch (reason) {
        toast(`${host.alias}: ${errorText(reason)}`, "error");
      }
    }
    setImporting(false);
    if (count > 0) toast(`Imported ${count} server${count === 1 ? "" : "s"}`, "ok");
    props.onDone();
  };
  return (
    <div className="import-list">
      {props.hosts.length === 0 ? (
        <p className="muted">No hosts found in ~/.ssh/config.</p>
      ) : (
        <div className="import-rows">
          {props.hosts.map((h) => (
            <label key={h.alias} className="import-row">
              <input type="checkbox" checked={selected.has(h.alias)} onChange={() => toggle(h.alias)} />
              <b>{h.alias}</b>
              <span className="mono small muted">
                {h.user ? `${h.user}@` : ""}
                {h.host}
                {h.port !== 22 ? `:${h.port}` : ""}
              </span>
              {isSavedEntry(h, servers) && <span className="pill">Already saved</span>}
              {isGitHost(h.host) && <span className="pill">Git host</span>}
              <span className="grow" />
              <button type="button" className="link" onClick={(e) => (e.preventDefault(), props.onFill(h))}>
                Fill in form
              </button>
            </label>
          ))}
        </div>
      )}
      <div className="import-foot">
        <button className="button" onClick={props.onBack}>
          Back
        </button>
        <span className="grow" />
        <span className="small muted">Group</span>
        <GroupPicker value={group} onChange={setGroup} />
        <button className="button primary" disabled={selected.size === 0 || importing} onClick={() => void run()}>
          {importing && <Spinner size={12} />}
          Import{selected.size > 0 ? ` ${selected.size}` : ""}
        </button>
      </div>
    </div>
  );
}
