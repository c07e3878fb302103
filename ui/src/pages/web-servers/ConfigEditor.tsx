// The configuration editor: reads a web server's configuration file, saves it with a backup, a
// configuration test and a reload only after a passed test, and puts the previous content back
// when the saved text fails the test.
import { useEffect, useRef, useState } from "react";
import { webApi, type ApplyResult, type WebEngine } from "../../api/webservers";
import { CodeEditor } from "../../frame/code_editor";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { baseName } from "../../frame/editor_language";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useStore } from "../../state/store";
import { clearUnsaved, useEditorId, useUnsavedEdits } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import type { WebPageContext } from "./web_context";
import { editorHint, engineTitle } from "./web_view";

export function ConfigEditor(props: { ctx: WebPageContext; title: string; path: string; engine: WebEngine; onClose: () => void }) {
  const { ctx, title, path, engine, onClose } = props;
  const id = ctx.server.id;
  const dark = useStore(viewStore).theme === "dark";
  const name = baseName(path);
  const [original, setOriginal] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [generation, setGeneration] = useState(0);
  const [saving, setSaving] = useState(false);
  // The save whose text failed the test, while the file holds it; its backup is the first failed
  // save's, which holds the content that was read.
  const [failed, setFailed] = useState<ApplyResult | null>(null);
  // What the file holds after a failed test: the text of that save, no longer what was read.
  const [held, setHeld] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [asking, setAsking] = useState<"invalid" | "discard" | null>(null);
  const editorId = useEditorId("web-config");
  const latest = useRef({ text, original, held, saving });
  latest.current = { text, original, held, saving };

  useEffect(() => {
    let gone = false;
    webApi.readFile(id, path).then(
      (content) => {
        if (gone) return;
        setOriginal(content);
        setText(content);
      },
      (reason) => !gone && setReadError(errorText(reason)),
    );
    return () => {
      gone = true;
    };
  }, [id, path]);

  const edited = original !== null && text !== original;
  useUnsavedEdits(editorId, edited);

  const save = () => {
    const { text: sent, original: read, held: onServer, saving: running } = latest.current;
    if (read === null || sent === (onServer ?? read) || running || !ctx.canSudo) return;
    setSaving(true);
    setInfo(null);
    webApi
      .saveFile(id, path, engine, sent)
      .then(
        (result) => {
          if (!result.transportOk) {
            setInfo(`Saving failed: ${result.output}`);
            return;
          }
          if (result.testOk) {
            setFailed(null);
            setHeld(null);
            setOriginal(sent);
            if (result.reload === "fail") {
              ctx.output({ title: "Saved, but reload failed", ok: false, summary: result.summary, text: result.output });
              ctx.refresh();
              return;
            }
            toast(`Saved ${name}. ${result.summary}`, "ok");
            ctx.refresh();
            clearUnsaved(editorId);
            onClose();
            return;
          }
          setFailed((earlier) => (earlier ? { ...result, backupPath: earlier.backupPath } : result));
          setHeld(sent);
          ctx.refresh();
        },
        (reason) => setInfo(`Saving failed: ${errorText(reason)}`),
      )
      .finally(() => setSaving(false));
  };

  const restore = (closeAfter: boolean) => {
    if (!failed) return;
    setSaving(true);
    webApi
      .restoreFile(id, path, failed.backupPath, engine)
      .then(
        (result) => {
          if (result.rolledBack) {
            setFailed(null);
            setHeld(null);
            // The file holds what was read first again.
            setText(latest.current.original ?? "");
            setGeneration((g) => g + 1);
            setInfo(
              result.testOk
                ? "Previous content restored; the configuration test passes again."
                : `Previous content restored, but the configuration test still fails:\n${result.output}`,
            );
            toast(`${name} is back to its previous content.`, "ok");
            if (closeAfter) onClose();
          } else setInfo(`Restore failed: ${result.output}`);
        },
        (reason) => setInfo(`Restore failed: ${errorText(reason)}`),
      )
      .finally(() => {
        setSaving(false);
        ctx.refresh();
      });
  };

  const requestClose = () => {
    // A save still running may leave a file that fails the test: its answer decides what to ask.
    if (saving) return;
    if (failed) setAsking("invalid");
    else if (edited) setAsking("discard");
    else onClose();
  };

  const canSave = edited && ctx.canSudo && !saving;
  return (
    <>
      <Modal
        title={title}
        className="editor-modal web-editor"
        width={960}
        onClose={requestClose}
        titleExtra={edited && <span className="pill edited-badge">Edited</span>}
        description={
          <span className="mono small muted editor-path" title={path}>
            {path}
          </span>
        }
        footer={
          <>
            <span className="muted small grow">
              Saving keeps a backup in /var/backups/quarn/webserver, tests the configuration and reloads {engineTitle(engine)} only when the test passes.
            </span>
            {failed ? (
              <>
                <button className="button danger" disabled={saving} onClick={() => restore(false)}>
                  Restore previous content
                </button>
                <button className="button primary" disabled={saving || !ctx.canSudo || text === held} onClick={save}>
                  {saving && <Spinner />} Save and test again
                </button>
              </>
            ) : (
              <>
                <button className="button" onClick={requestClose}>
                  Cancel
                </button>
                <button className="button primary" disabled={!canSave} onClick={save}>
                  {saving && <Spinner />} Save, test and reload
                </button>
              </>
            )}
          </>
        }
      >
        <div className="editor-body">
          {readError !== null ? (
            <ErrorBox>{readError}</ErrorBox>
          ) : original === null ? (
            <div className="editor-note">
              <Spinner size={20} />
            </div>
          ) : (
            <CodeEditor key={generation} text={text} fileName={editorHint(engine)} dark={dark} onChange={setText} onSave={save} />
          )}
        </div>
        {failed && (
          <ErrorBox>
            {failed.summary} The running service still uses the previous configuration.
            {failed.output !== "" && <pre className="web-output">{failed.output}</pre>}
            {failed.backupPath !== "" && <div className="small">Backup of the previous content: {failed.backupPath}</div>}
          </ErrorBox>
        )}
        {info !== null && <p className="web-editor-info pre-line">{info}</p>}
      </Modal>
      {asking === "invalid" && (
        <ConfirmModal
          title="The saved file is invalid"
          message={`${name} currently fails the configuration test. The running service still uses the old configuration, but it would not survive a restart. Restore the previous content before closing?`}
          confirmLabel="Restore and close"
          danger
          onConfirm={() => restore(true)}
          onClose={() => setAsking(null)}
        />
      )}
      {asking === "discard" && (
        <ConfirmModal
          title="Discard changes?"
          message={`Your unsaved changes to ${name} will be lost.`}
          confirmLabel="Discard"
          danger
          onConfirm={onClose}
          onClose={() => setAsking(null)}
        />
      )}
    </>
  );
}
