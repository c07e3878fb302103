// The editor dialog: reads a remote text file, edits it and saves it back with the change check.
import { useCallback, useEffect, useRef, useState } from "react";
import { filesApi, type FileContent } from "../../api/files";
import { errorText, toast } from "../../ipc";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { CodeEditor } from "../../frame/code_editor";
import { useStore } from "../../state/store";
import { useEditorId, useUnsavedEdits } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import { baseName } from "../../frame/editor_language";
import { formatSize } from "./files_rules";

export function FileEditor(props: { serverId: string; path: string; sudo: boolean; onClose: () => void }) {
  const { serverId, path, sudo, onClose } = props;
  const dark = useStore(viewStore).theme === "dark";
  const name = baseName(path);
  const [content, setContent] = useState<FileContent | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [saved, setSaved] = useState("");
  const [saving, setSaving] = useState(false);
  const [confirm, setConfirm] = useState<"discard" | "reload" | null>(null);
  const [generation, setGeneration] = useState(0);
  const editorId = useEditorId("file-editor");
  // Read by Ctrl+S and by a save that is already running, so they see the latest values.
  const latest = useRef({ content, text, saved, saving: false });
  latest.current = { ...latest.current, content, text, saved };

  const edited = content?.text != null && text !== saved;

  const read = useCallback(async () => {
    setContent(null);
    setReadError(null);
    try {
      const answer = await filesApi.read(serverId, path, sudo);
      setContent(answer);
      setText(answer.text ?? "");
      setSaved(answer.text ?? "");
      setGeneration((g) => g + 1);
    } catch (reason) {
      setReadError(errorText(reason));
    }
  }, [serverId, path, sudo]);

  useEffect(() => void read(), [read]);

  useUnsavedEdits(editorId, edited);

  const save = async () => {
    const { content: current, text: sent, saved: last, saving: running } = latest.current;
    if (!current || current.text == null || sent === last || running) return;
    latest.current.saving = true;
    setSaving(true);
    try {
      const mtime = await filesApi.write(serverId, path, sent, current.mtime, sudo);
      setContent((c) => (c ? { ...c, mtime } : c));
      setSaved(sent);
      toast("Saved", "ok");
    } catch (reason) {
      toast(errorText(reason), "error");
    } finally {
      latest.current.saving = false;
      setSaving(false);
    }
  };

  const requestClose = () => (edited ? setConfirm("discard") : onClose());
  const requestReload = () => (edited ? setConfirm("reload") : void read());

  const showsText = content !== null && content.text !== null;
  return (
    <>
      <Modal
        title={name}
        className="editor-modal"
        width={960}
        onClose={requestClose}
        titleExtra={edited && <span className="pill edited-badge">Edited</span>}
        description={
          <span className="mono small muted editor-path" title={path}>
            {path}
          </span>
        }
        headActions={
          showsText && (
            <div className="row">
              <button className="icon-button" title="Reload from the server" aria-label="Reload from the server" onClick={requestReload}>
                <Icon name="refresh" />
              </button>
              <button className="button primary" disabled={!edited || saving} onClick={() => void save()}>
                {saving ? <Spinner /> : <Icon name="check" size={14} />} Save
              </button>
            </div>
          )
        }
      >
        <div className="editor-body">
          {readError !== null ? (
            <ErrorBox>{readError}</ErrorBox>
          ) : content === null ? (
            <div className="editor-note">
              <Spinner size={20} />
            </div>
          ) : content.tooLarge ? (
            <p className="editor-note">This file is {formatSize(content.size)}, too large to edit here. Download it instead.</p>
          ) : content.binary ? (
            <p className="editor-note">This looks like a binary file. Download it to open it.</p>
          ) : (
            <CodeEditor key={generation} text={saved} fileName={name} dark={dark} onChange={setText} onSave={() => void save()} />
          )}
        </div>
      </Modal>
      {confirm === "discard" && (
        <ConfirmModal
          title="Discard your changes?"
          message={`Your edits to ${name} have not been saved.`}
          confirmLabel="Discard"
          danger
          onConfirm={onClose}
          onClose={() => setConfirm(null)}
        />
      )}
      {confirm === "reload" && (
        <ConfirmModal
          title="Reload and discard your changes?"
          message={`Your edits to ${name} are replaced with the file as it is on the server now.`}
          confirmLabel="Reload"
          danger
          onConfirm={() => void read()}
          onClose={() => setConfirm(null)}
        />
      )}
    </>
  );
}
