// The Files page: one folder of the server at a time, with history, sorting, filtering, hidden
// files, sudo, the action dialogs, the editor and the transfer queue.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { shellApi } from "../../api/app";
import { FILES_DROPPED_EVENT, filesApi, type FileEntry, type FileOp, type FilesCapabilities, type TransferEvent, type TransferReply } from "../../api/files";
import type { Server } from "../../api/servers";
import { Channel, errorText, listen, toast } from "../../ipc";
import { ConfirmModal, ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { isShown } from "../../frame/shown";
import { useNewestOnly } from "../../state/newest_only";
import { useStore } from "../../state/store";
import { connOf, viewStore } from "../../state/view";
import { ConflictDialog } from "./ConflictDialog";
import { CopyDialog, type CopyTarget } from "./CopyDialog";
import { FileDialog, type Prompt, type PromptKind } from "./file_dialogs";
import { FileEditor } from "./FileEditor";
import {
  affectedEntries,
  clickRow,
  COLUMN_NAMES,
  crumbsOf,
  deleteQuestion,
  emptyFolderText,
  joinPath,
  loadHiddenColumns,
  nextSort,
  openKind,
  parentOf,
  resolvePathInput,
  saveHiddenColumns,
  shownEntries,
  type Selection,
  type Sort,
} from "./files_rules";
import { FileTable, type RowAction } from "./FileTable";
import {
  answerConflicts,
  applyTransferEvent,
  copyLabel,
  downloadLabel,
  finishRow,
  localName,
  uploadLabel,
  type ConflictChoice,
  type TransferRow,
} from "./transfer_rules";
import { TransferQueue } from "./TransferQueue";
import "./files.css";

interface History {
  list: string[];
  position: number;
}

interface ConflictQuestion {
  names: string[];
  folder: string;
  answer: (choice: ConflictChoice) => void;
}

const NO_SELECTION: Selection = { names: new Set(), anchor: null };

export function FilesPage({ server }: { server: Server }) {
  return <FilesView key={server.id} server={server} />;
}

function FilesView({ server }: { server: Server }) {
  const view = useStore(viewStore);
  const conn = connOf(view, server.id);
  const sudoOffered = conn.state === "connected" && conn.sudoMode !== "unavailable" && conn.sudoMode !== "root";

  const [caps, setCaps] = useState<FilesCapabilities | null>(null);
  const [current, setCurrent] = useState<string | null>(null);
  const [pathField, setPathField] = useState("");
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sudo, setSudo] = useState(false);
  const [showHidden, setShowHidden] = useState(false);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<Sort>({ key: "name", ascending: true });
  const [history, setHistory] = useState<History>({ list: [], position: -1 });
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  const [deleting, setDeleting] = useState<FileEntry[] | null>(null);
  const [dropping, setDropping] = useState(false);
  const [hiddenColumns, setHiddenColumns] = useState<number[]>(loadHiddenColumns);
  const [editorPath, setEditorPath] = useState<string | null>(null);
  const [transfers, setTransfers] = useState<TransferRow[]>([]);
  const [conflict, setConflict] = useState<ConflictQuestion | null>(null);
  const [copying, setCopying] = useState<{ move: boolean; entries: FileEntry[] } | null>(null);

  // Asynchronous steps read the latest folder, history and sudo from here, not from a render.
  const live = useRef({ current, history, sudo, entries, mounted: true });
  live.current = { ...live.current, current, history, sudo, entries };
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
    };
  }, []);

  // Only the latest folder request's answer is shown, so a slow answer (a refresh, a sudo change)
  // cannot replace the folder the user went to after asking for it.
  const newestListing = useNewestOnly();
  const openFolder = useCallback(
    async (path: string, options: { keepSelection?: boolean; fromHistory?: boolean } = {}) => {
      const newest = newestListing();
      const stale = () => !live.current.mounted || !newest();
      setLoading(true);
      setError(null);
      try {
        const list = await filesApi.list(server.id, path, live.current.sudo);
        if (stale()) return;
        setEntries(list);
        if (path !== live.current.current) {
          if (!options.fromHistory) {
            const { list: visited, position } = live.current.history;
            const next = { list: [...visited.slice(0, position + 1), path], position: position + 1 };
            live.current.history = next;
            setHistory(next);
          }
          setFilter("");
        }
        live.current.current = path;
        setCurrent(path);
        setPathField(path);
        if (!options.keepSelection) setSelection(NO_SELECTION);
      } catch (reason) {
        if (stale()) return;
        setError(errorText(reason));
        setPathField(path);
      } finally {
        if (!stale()) setLoading(false);
      }
    },
    [server.id, newestListing],
  );

  const refresh = useCallback(() => {
    const folder = live.current.current;
    if (folder !== null) void openFolder(folder, { keepSelection: true });
  }, [openFolder]);

  useEffect(() => {
    filesApi
      .capabilities(server.id)
      .then((answer) => {
        if (!live.current.mounted) return;
        setCaps(answer);
        void openFolder(answer.home);
      })
      .catch((reason) => live.current.mounted && setError(errorText(reason)));
  }, [server.id, openFolder]);

  const changeSudo = (on: boolean) => {
    live.current.sudo = on;
    setSudo(on);
    refresh();
  };

  const goHistory = (step: number) => {
    const position = history.position + step;
    const path = history.list[position];
    if (path === undefined) return;
    const next = { ...history, position };
    live.current.history = next;
    setHistory(next);
    void openFolder(path, { fromHistory: true });
  };

  const submitPath = () => {
    if (!caps || current === null) return;
    void openFolder(resolvePathInput(pathField, caps.home, current));
  };

  const shown = shownEntries(entries, showHidden, filter, sort);
  const shownNames = shown.map((e) => e.name);
  const selectedShown = shown.filter((e) => selection.names.has(e.name));

  const onRowClick = (entry: FileEntry, e: MouseEvent) =>
    setSelection(clickRow(selection, entry.name, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }, shownNames));

  const openEntry = (entry: FileEntry) => {
    if (current === null) return;
    const kind = openKind(entry);
    if (kind === "folder") void openFolder(joinPath(current, entry.name));
    else if (kind === "editor") setEditorPath(joinPath(current, entry.name));
  };

  const runOp = async (op: FileOp, successToast?: string): Promise<boolean> => {
    try {
      await filesApi.op(server.id, op, live.current.sudo);
      if (successToast) toast(successToast, "ok");
      refresh();
      return true;
    } catch (reason) {
      toast(errorText(reason), "error");
      return false;
    }
  };

  // Transfers: one row and one channel each; the folder shown when it began is refreshed after.
  const updateRow = (id: string, change: (row: TransferRow) => TransferRow) =>
    setTransfers((rows) => rows.map((r) => (r.id === id ? change(r) : r)));

  const runTransfer = async (label: string, start: (id: string, channel: Channel<TransferEvent>) => Promise<TransferReply>) => {
    const id = crypto.randomUUID();
    const channel = new Channel<TransferEvent>((message) => updateRow(id, (row) => applyTransferEvent(row, message)));
    const folder = live.current.current;
    setTransfers((rows) => [...rows, { id, label, total: 0, done: 0, status: "running" }]);
    let failure: string | null = null;
    let reply: TransferReply = null;
    try {
      reply = await start(id, channel);
      if (reply && reply.skippedCount > 0)
        toast(`${label} finished; ${reply.skippedCount} skipped (links, FIFOs, sockets, devices or unusable names)`, "info");
      else toast(`${label} finished`, "ok");
    } catch (reason) {
      failure = errorText(reason);
      if (failure === "Cancelled") toast(`${label} cancelled`, "info");
      else toast(failure, "error");
    } finally {
      channel.close();
    }
    if (!live.current.mounted) return;
    updateRow(id, (row) => finishRow(row, failure, reply));
    if (folder !== null && folder === live.current.current) refresh();
  };

  const askConflicts = (all: string[], clashing: string[], folder: string): Promise<string[]> => {
    if (clashing.length === 0) return Promise.resolve(all);
    return new Promise((resolve) =>
      setConflict({
        names: clashing,
        folder,
        answer: (choice) => {
          setConflict(null);
          resolve(answerConflicts(all, clashing, choice));
        },
      }),
    );
  };

  const upload = async (localPaths: string[]) => {
    const folder = live.current.current;
    if (folder === null || localPaths.length === 0) return;
    const existing = new Set(live.current.entries.map((e) => e.name));
    const names = localPaths.map(localName);
    const answered = new Set(await askConflicts(names, names.filter((n) => existing.has(n)), folder));
    const kept = localPaths.filter((p) => answered.has(localName(p)));
    if (kept.length === 0) return;
    await runTransfer(uploadLabel(kept), (id, channel) => filesApi.upload(server.id, id, kept, folder, live.current.sudo, channel));
  };

  const chooseUpload = async (folders: boolean) => {
    const paths = await shellApi.openPaths({ title: folders ? "Upload folders" : "Upload files" }, folders).catch(() => null);
    if (paths && paths.length > 0) await upload(paths);
  };

  const download = async (chosen: FileEntry[]) => {
    const folder = live.current.current;
    if (folder === null || chosen.length === 0) return;
    const localDir = await shellApi.chooseFolder({ title: "Download to" }).catch(() => null);
    if (!localDir) return;
    const names = chosen.map((e) => e.name);
    const clashing = await filesApi.localConflicts(localDir, names).catch(() => [] as string[]);
    const answered = await askConflicts(names, clashing, localDir);
    if (answered.length === 0) return;
    const remotePaths = answered.map((name) => joinPath(folder, name));
    await runTransfer(downloadLabel(names), (id, channel) =>
      filesApi.download(server.id, id, remotePaths, localDir, live.current.sudo, channel),
    );
  };

  const copyToServer = (move: boolean, chosen: FileEntry[], target: CopyTarget) => {
    const folder = live.current.current;
    if (folder === null) return;
    const names = chosen.map((e) => e.name);
    const fromSudo = live.current.sudo;
    void runTransfer(copyLabel(move, names, target.server.name), (id, channel) =>
      filesApi.copyBetween(server.id, names.map((n) => joinPath(folder, n)), fromSudo, target.server.id, target.folder, target.asRoot, move, id, channel),
    );
  };

  const cancelTransfer = (id: string) => void filesApi.cancelTransfer(id).catch((reason) => toast(errorText(reason), "error"));

  // Files dragged from the desktop: the page only draws the drop target; the paths come from the
  // shell, since the page's own drop event carries none.
  useEffect(() => {
    const over = (e: DragEvent) => {
      if (!isShown(root.current) || !e.dataTransfer?.types.includes("Files")) return;
      e.preventDefault();
      setDropping(true);
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) setDropping(false);
    };
    const drop = (e: DragEvent) => {
      if (!isShown(root.current)) return;
      e.preventDefault();
      setDropping(false);
    };
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    const unlisten = listen<string[]>(FILES_DROPPED_EVENT, (event) => {
      if (!isShown(root.current)) return;
      setDropping(false);
      void uploadRef.current(Array.isArray(event.payload) ? event.payload : []);
    });
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
      void unlisten.then((stop) => stop());
    };
  }, []);
  const uploadRef = useRef(upload);
  uploadRef.current = upload;

  const copyPaths = (chosen: FileEntry[]) => {
    if (current === null) return;
    shellApi
      .copyText(chosen.map((e) => joinPath(current, e.name)).join("\n"))
      .then(() => toast(chosen.length === 1 ? "Path copied" : `${chosen.length} paths copied`, "info"))
      .catch((reason) => toast(errorText(reason), "error"));
  };

  const onAction = (entry: FileEntry, action: RowAction) => {
    const chosen = affectedEntries(entry, selection.names, shown);
    const ask = (kind: PromptKind, on: FileEntry[]) => setPrompt({ kind, entries: on });
    switch (action) {
      case "open":
        return openEntry(entry);
      case "download":
        return void download(chosen);
      case "rename":
      case "duplicate":
        return ask(action, [entry]);
      case "move":
      case "permissions":
      case "compress":
        return ask(action, chosen);
      case "copyToServer":
      case "moveToServer":
        return setCopying({ move: action === "moveToServer", entries: chosen });
      case "copyPath":
        return copyPaths(chosen);
      case "extract":
        if (current !== null) void runOp({ op: "extract", dir: current, archiveName: entry.name }, "Extracted");
        return;
      case "delete":
        return setDeleting(chosen);
    }
  };

  const toggleColumn = (column: number) => {
    const next = hiddenColumns.includes(column) ? hiddenColumns.filter((c) => c !== column) : [...hiddenColumns, column].sort();
    setHiddenColumns(next);
    saveHiddenColumns(next);
  };

  const atEnd = (step: number) => history.list[history.position + step] === undefined;
  const emptyText = emptyFolderText(entries, showHidden, filter);
  const deleteText = deleting && deleting.length > 0 ? deleteQuestion(deleting) : null;

  return (
    <div className="page files-page" ref={root}>
      <div className="files-toolbar">
        <button className="icon-button" title="Back" aria-label="Back" disabled={atEnd(-1)} onClick={() => goHistory(-1)}>
          <Icon name="arrowLeft" />
        </button>
        <button className="icon-button" title="Forward" aria-label="Forward" disabled={atEnd(1)} onClick={() => goHistory(1)}>
          <Icon name="arrowRight" />
        </button>
        <button
          className="icon-button"
          title="Up"
          aria-label="Up one folder"
          disabled={current === null || current === "/"}
          onClick={() => current !== null && void openFolder(parentOf(current))}
        >
          <Icon name="arrowUp" />
        </button>
        <button
          className="icon-button"
          title={caps ? `Home (${caps.home})` : "Home"}
          aria-label="Home folder"
          disabled={!caps}
          onClick={() => caps && void openFolder(caps.home)}
        >
          <Icon name="home" />
        </button>
        <input
          className="input mono path-field"
          aria-label="Path"
          spellCheck={false}
          value={pathField}
          onChange={(e) => setPathField(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && submitPath()}
        />
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={refresh}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
        <button
          className={`icon-button ${showHidden ? "on" : ""}`}
          title={showHidden ? "Hide hidden files" : "Show hidden files"}
          aria-label={showHidden ? "Hide hidden files" : "Show hidden files"}
          aria-pressed={showHidden}
          onClick={() => setShowHidden((on) => !on)}
        >
          <Icon name="eye" />
        </button>
        {sudoOffered && (
          <button className={`button small ${sudo ? "primary" : ""}`} title="Browse and change files as root" aria-pressed={sudo} onClick={() => changeSudo(!sudo)}>
            {sudo ? "As root" : "Use sudo"}
          </button>
        )}
        <div className="files-actions">
          <Menu
            button={(toggle) => (
              <button className="icon-button" title="Columns" aria-label="Choose columns" onClick={toggle}>
                <Icon name="columns" />
              </button>
            )}
            items={[
              ...[1, 2, 3, 4].map((column) => ({
                label: (
                  <>
                    <span className="menu-check">{hiddenColumns.includes(column) ? "" : <Icon name="check" size={14} />}</span>
                    {COLUMN_NAMES[column]}
                  </>
                ),
                keepOpen: true,
                onSelect: () => toggleColumn(column),
              })),
              ...(hiddenColumns.length > 0
                ? [{ label: "Show all columns", separatorBefore: true, onSelect: () => (setHiddenColumns([]), saveHiddenColumns([])) }]
                : []),
            ]}
          />
          <label className="search-field">
            <Icon name="search" size={14} />
            <input value={filter} placeholder="Filter this folder" onChange={(e) => setFilter(e.target.value)} />
          </label>
          <Menu
            button={(toggle) => (
              <button className="button small" onClick={toggle} disabled={current === null}>
                <Icon name="add" size={14} /> New
              </button>
            )}
            items={[
              { label: " File…", onSelect: () => setPrompt({ kind: "newFile", entries: [] }) },
              { label: " Folder…", onSelect: () => setPrompt({ kind: "newFolder", entries: [] }) },
            ]}
          />
          <Menu
            button={(toggle) => (
              <button className="button small" onClick={toggle} disabled={current === null}>
                <Icon name="upload" size={14} /> Upload
              </button>
            )}
            items={[
              { label: "Files…", onSelect: () => void chooseUpload(false) },
              { label: "Folders…", onSelect: () => void chooseUpload(true) },
            ]}
          />
          <button className="button small" disabled={selectedShown.length === 0} onClick={() => void download(selectedShown)}>
            <Icon name="download" size={14} /> Download
          </button>
        </div>
      </div>
      <nav className="breadcrumbs" aria-label="Path">
        <button className="crumb" onClick={() => void openFolder("/")}>
          /
        </button>
        {current !== null &&
          crumbsOf(current).map((crumb, i) => (
            <span key={crumb.path}>
              {i > 0 && <span className="muted crumb-sep">/</span>}
              <button className="crumb" onClick={() => void openFolder(crumb.path)}>
                {crumb.name}
              </button>
            </span>
          ))}
      </nav>
      <div className="files-body">
        {error !== null && <ErrorBox>{error}</ErrorBox>}
        <FileTable
          shown={shown}
          selected={selection.names}
          hiddenColumns={hiddenColumns}
          sort={sort}
          dropping={dropping && current !== null ? <div className="drop-hint">Drop to upload into {current}</div> : null}
          empty={
            !loading && shown.length === 0 && error === null ? (
              <p className="small muted empty-line">
                {emptyText}
                {!showHidden && filter.trim() === "" && entries.length > 0 && (
                  <>
                    {" "}
                    <button className="link" onClick={() => setShowHidden(true)}>
                      Show hidden files
                    </button>
                  </>
                )}
              </p>
            ) : null
          }
          onSort={(key) => setSort((s) => nextSort(s, key))}
          onRowClick={onRowClick}
          onOpen={openEntry}
          onAction={onAction}
          onClearSelection={() => setSelection((s) => (s.names.size === 0 ? s : { ...s, names: new Set() }))}
        />
        <TransferQueue rows={transfers} onCancel={cancelTransfer} onClear={() => setTransfers((rows) => rows.filter((r) => r.status === "running"))} />
      </div>
      {prompt && caps && current !== null && <FileDialog prompt={prompt} dir={current} caps={caps} run={runOp} onClose={() => setPrompt(null)} />}
      {deleting && deleteText && current !== null && (
        <ConfirmModal
          title={deleteText.title}
          message={deleteText.message}
          confirmLabel="Delete"
          danger
          onConfirm={() => void runOp({ op: "delete", paths: deleting.map((e) => joinPath(current, e.name)) }, "Deleted")}
          onClose={() => setDeleting(null)}
        />
      )}
      {editorPath !== null && <FileEditor serverId={server.id} path={editorPath} sudo={sudo} onClose={() => setEditorPath(null)} />}
      {conflict && <ConflictDialog names={conflict.names} folder={conflict.folder} onAnswer={conflict.answer} />}
      {copying && current !== null && (
        <CopyDialog
          move={copying.move}
          names={copying.entries.map((e) => e.name)}
          from={server}
          sudo={sudo}
          folder={current}
          onStart={(target) => copyToServer(copying.move, copying.entries, target)}
          onClose={() => setCopying(null)}
        />
      )}
    </div>
  );
}
