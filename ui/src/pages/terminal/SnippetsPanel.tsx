// Saved command snippets beside a server's shells: paste or run one in this server's current
// shell, or in the current shell of every server that has one open.
import { useEffect, useState, useSyncExternalStore } from "react";
import { snippetsApi, type Snippet } from "../../api/snippets";
import { Modal } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useStore } from "../../state/store";
import { terminalSessions } from "../../state/terminal_registry";
import { viewStore } from "../../state/view";
import { broadcastDetail, filterSnippets, snippetTitle, targetsLine, upsertSnippet } from "./snippet_logic";

let serversSnapshot: string[] = [];
function openServers(): string[] {
  const now = terminalSessions.servers();
  if (now.length !== serversSnapshot.length || now.some((id, i) => id !== serversSnapshot[i])) serversSnapshot = now;
  return serversSnapshot;
}

export function SnippetsPanel({ serverId }: { serverId: string }) {
  const view = useStore(viewStore);
  const [list, setList] = useState<Snippet[]>([]);
  // Every change saves the whole list, so nothing is saved before the saved list has arrived:
  // a snippet added earlier would replace all the others.
  const [loaded, setLoaded] = useState(false);
  const [filter, setFilter] = useState("");
  const [broadcast, setBroadcast] = useState(false);
  const [editing, setEditing] = useState<Snippet | null>(null);
  const withShells = useSyncExternalStore(terminalSessions.subscribe, openServers);

  useEffect(() => {
    snippetsApi.get().then(
      (snippets) => {
        setList(snippets);
        setLoaded(true);
      },
      (e) => toast(errorText(e), "error"),
    );
  }, []);

  const nameOf = (id: string) => view.servers.find((s) => s.id === id)?.name ?? id;
  const targets = broadcast ? withShells : [serverId];

  const store = (next: Snippet[]) => {
    if (!loaded) return;
    setList(next);
    snippetsApi.save(next).catch((e) => toast(errorText(e), "error"));
  };

  const send = (command: string, run: boolean) => {
    const chosen = broadcast ? terminalSessions.servers() : [serverId];
    let reached = 0;
    for (const id of chosen) if (terminalSessions.send(id, run ? `${command}\r` : command)) reached++;
    if (broadcast && run) void snippetsApi.recordBroadcast(chosen.map(nameOf).join(", "), broadcastDetail(reached, command)).catch(() => {});
    terminalSessions.focus(serverId);
  };

  return (
    <aside className="snippets-panel">
      <div className="snippets-head">
        <span className="small strong grow">Snippets</span>
        <button className="icon-button" title="New snippet" aria-label="New snippet" disabled={!loaded} onClick={() => setEditing({ id: "", title: "", command: "" })}>
          <Icon name="add" size={14} />
        </button>
      </div>
      <input className="input snippets-filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <div className="snippets-list">
        {filterSnippets(list, filter).map((s) => (
          <div key={s.id} className="snippet-card" title="Click to paste without running" onClick={() => send(s.command, false)}>
            <div className="snippet-text">
              <div className="small">{s.title}</div>
              <div className="snippet-command mono muted">{s.command}</div>
            </div>
            <div className="snippet-buttons" onClick={(e) => e.stopPropagation()}>
              <button className="icon-button" title="Run" aria-label="Run" onClick={() => send(s.command, true)}>
                <Icon name="run" size={12} />
              </button>
              <button className="icon-button" title="Edit" aria-label="Edit" onClick={() => setEditing(s)}>
                <Icon name="edit" size={12} />
              </button>
              <button className="icon-button" title="Delete" aria-label="Delete" onClick={() => store(list.filter((x) => x.id !== s.id))}>
                <Icon name="trash" size={12} />
              </button>
            </div>
          </div>
        ))}
      </div>
      <div className="snippets-foot">
        <label className="check small">
          <input type="checkbox" checked={broadcast} onChange={(e) => setBroadcast(e.target.checked)} />
          <Icon name="servers" size={12} /> Send to all open shells
        </label>
        <div className="muted small">{targetsLine(broadcast, targets.map(nameOf))}</div>
      </div>
      {editing && (
        <SnippetEditor
          snippet={editing}
          onClose={() => setEditing(null)}
          onSave={(edited) => {
            setEditing(null);
            store(upsertSnippet(list, edited, () => crypto.randomUUID().toUpperCase()));
          }}
        />
      )}
    </aside>
  );
}

function SnippetEditor({ snippet, onClose, onSave }: { snippet: Snippet; onClose: () => void; onSave: (s: Snippet) => void }) {
  const [title, setTitle] = useState(snippet.title);
  const [command, setCommand] = useState(snippet.command);
  return (
    <Modal
      title={snippet.id === "" ? "New snippet" : "Edit snippet"}
      width={520}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button
            className="button primary"
            disabled={command.trim() === ""}
            onClick={() => onSave({ id: snippet.id, title: snippetTitle(title, command), command })}
          >
            Save
          </button>
        </>
      }
    >
      <label className="field">
        <span>Title</span>
        <input className="input" autoFocus placeholder="Restart PHP-FPM" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="field">
        <span>Command</span>
        <textarea className="input mono snippet-editor" spellCheck={false} value={command} onChange={(e) => setCommand(e.target.value)} />
      </label>
    </Modal>
  );
}
