// "Config": the engine's configuration files in the code editor, saved with a backup beside them,
// a verified restart after a save, and the previous version put back when the engine does not
// come up.
import { useCallback, useEffect, useState } from "react";
import { databasesApi } from "../../api/databases";
import { CodeEditor } from "../../frame/code_editor";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { useStore } from "../../state/store";
import { useEditorId, useUnsavedEdits } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import { engineLabel } from "./db_view";
import { usePage } from "./page_context";

export function ConfigSection() {
  const page = usePage();
  const { server, engine, record, canSudo } = page;
  const label = engineLabel(engine);
  const dark = useStore(viewStore).theme === "dark";
  const files = record.configFiles;
  const [file, setFile] = useState(files[0] ?? "");
  const [text, setText] = useState<string | null>(null);
  const [lastText, setLastText] = useState("");
  const [generation, setGeneration] = useState(0);
  const [readError, setReadError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [restartFailure, setRestartFailure] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [backup, setBackup] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const newest = useNewestOnly();
  const editorId = useEditorId("db-config");
  const unsaved = text !== null && text !== lastText;

  useUnsavedEdits(editorId, unsaved);

  const read = useCallback(() => {
    if (!file) return;
    const current = newest();
    setText(null);
    setReadError(null);
    setSaveError(null);
    setRestartFailure(null);
    setNote(null);
    databasesApi.configRead(server.id, engine, file).then(
      (answer) => {
        if (!current()) return;
        setText(answer);
        setLastText(answer);
        setGeneration((g) => g + 1);
      },
      (reason) => current() && setReadError(errorText(reason)),
    );
  }, [server.id, engine, file, newest]);
  useEffect(read, [read]);

  const restart = () => {
    setBusy(true);
    databasesApi
      .restartVerify(server.id, engine)
      .then(
        () => {
          setNote(`${label} restarted with the new configuration and is active.`);
          toast(`${label} restarted with the new configuration.`, "ok");
        },
        (reason) => setRestartFailure(errorText(reason)),
      )
      .finally(() => {
        setBusy(false);
        void page.refresh();
      });
  };

  const save = () => {
    if (!unsaved || busy || text === null) return;
    const sent = text;
    setBusy(true);
    setSaveError(null);
    setRestartFailure(null);
    setNote(null);
    databasesApi.configSave(server.id, engine, file, sent).then(
      (path) => {
        setBusy(false);
        setBackup(path);
        setLastText(sent);
        setNote(`Saved. Previous version kept as ${path}.`);
        if (record.unit)
          page.confirm({
            title: `Restart ${label} now?`,
            message:
              "The new configuration only takes effect after a restart. Connections are dropped briefly. Quarn checks that the service comes back and offers to restore the previous file if it does not.",
            label: "Restart",
            action: restart,
          });
      },
      (reason) => {
        setBusy(false);
        setSaveError(errorText(reason));
      },
    );
  };

  const restoreAndRestart = async () => {
    if (!backup) return;
    setBusy(true);
    try {
      try {
        await databasesApi.configRestore(server.id, engine, backup, file);
      } catch (reason) {
        setSaveError(`Could not restore the backup: ${errorText(reason)}`);
        return;
      }
      try {
        await databasesApi.restartVerify(server.id, engine);
        setRestartFailure(null);
        setNote(`Previous configuration restored and ${label} is active again.`);
        toast("Previous configuration restored; service is running.", "ok");
      } catch (reason) {
        setRestartFailure(`The previous version was restored, but the service still does not start.\n${errorText(reason)}`);
      }
    } finally {
      setBusy(false);
      void page.refresh();
      // Reads the file again, keeping the messages of the restore; a read started after it (another
      // file chosen, a reload) wins.
      const current = newest();
      databasesApi.configRead(server.id, engine, file).then(
        (answer) => {
          if (!current()) return;
          setText(answer);
          setLastText(answer);
          setGeneration((g) => g + 1);
        },
        (reason) => current() && setReadError(errorText(reason)),
      );
    }
  };

  const discardThen = (message: string, then: () => void) => {
    if (!unsaved) return then();
    page.confirm({ title: "Discard unsaved changes?", message, label: "Discard", danger: true, action: then });
  };

  if (files.length === 0)
    return (
      <section className="card db-empty">
        <h3>No config file found</h3>
        <p className="muted">Quarn could not find {label}'s main configuration file in the usual locations.</p>
      </section>
    );

  const fileName = file.slice(file.lastIndexOf("/") + 1) || "config";
  return (
    <section className="card db-list db-config">
      <div className="card-head">
        {files.length > 1 ? (
          <select
            className="select mono"
            aria-label="Configuration file"
            disabled={busy}
            value={file}
            onChange={(e) => {
              const next = e.target.value;
              discardThen(`Your edits to ${file} have not been saved.`, () => setFile(next));
            }}
          >
            {files.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        ) : (
          <h3 className="mono">{file}</h3>
        )}
        {unsaved && <span className="pill warn-pill">unsaved changes</span>}
        <span className="spacer" />
        <button className="button" disabled={busy || text === null} onClick={() => discardThen("Reloading replaces your edits with the file on the server.", read)}>
          Reload
        </button>
        <button className="button primary" disabled={busy || !unsaved || !canSudo} onClick={save}>
          {busy && <Spinner />} Save
        </button>
      </div>
      {readError !== null ? (
        <ErrorBox>{readError}</ErrorBox>
      ) : text === null ? (
        <p className="muted">
          <Spinner /> Reading {file}…
        </p>
      ) : (
        <div className="db-editor">
          <CodeEditor key={`${file}-${generation}`} text={text} fileName={fileName} dark={dark} onChange={setText} onSave={save} />
        </div>
      )}
      {saveError && (
        <ErrorBox>
          <span className="pre-line">{saveError}</span>
        </ErrorBox>
      )}
      {restartFailure && (
        <ErrorBox>
          <span className="pre-line">
            {label} did not start with the saved configuration.
            {"\n"}
            {restartFailure}
          </span>
          {backup && (
            <div className="row db-actions">
              <button className="button" disabled={busy} onClick={() => void restoreAndRestart()}>
                Restore previous version and restart
              </button>
              <span className="mono small">{backup}</span>
            </div>
          )}
        </ErrorBox>
      )}
      {note && <p className="success-text">{note}</p>}
      {engine === "redis" && <p className="muted small">This file can contain the Redis password (requirepass) in plain text.</p>}
    </section>
  );
}
