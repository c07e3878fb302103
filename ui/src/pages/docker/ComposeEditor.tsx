// The editor of a Compose file: a new project with its name and path, or a listed project's
// first file; the text is checked by the engine, and saved and applied.
import { useEffect, useRef, useState } from "react";
import { dockerComposeApi } from "../../api/docker_compose";
import { CodeEditor } from "../../frame/code_editor";
import { baseName } from "../../frame/editor_language";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";
import { useStore } from "../../state/store";
import { useEditorId, useUnsavedEdits } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import { projectNameMessage, projectNamePattern, starterCompose } from "./compose_view";

export type EditorTarget = { kind: "new" } | { kind: "existing"; project: string; path: string };

export function ComposeEditor(props: { serverId: string; target: EditorTarget; onClose: () => void; onSaved: (taskId: string) => void }) {
  const { serverId, target } = props;
  const dark = useStore(viewStore).theme === "dark";
  const [project, setProject] = useState(target.kind === "existing" ? target.project : "");
  const [path, setPath] = useState(target.kind === "existing" ? target.path : "/opt/");
  // The text as read (or the starter), and as edited.
  const [original, setOriginal] = useState<string | null>(target.kind === "new" ? starterCompose : null);
  const [text, setText] = useState<string | null>(original);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [result, setResult] = useState<{ ok: true } | { ok: false; message: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const editorId = useEditorId("compose-editor");
  // Counts the edits, so that a check's answer about an earlier text does not land on a later one.
  const edits = useRef(0);

  useEffect(() => {
    if (target.kind !== "existing") return;
    dockerComposeApi.read(serverId, target.path).then(
      (content) => {
        setOriginal(content);
        setText(content);
      },
      (reason) => setLoadError(errorText(reason)),
    );
  }, [serverId, target]);

  const edited = original !== null && text !== original;
  useUnsavedEdits(editorId, edited);
  // A save that ends after the editor was closed must not close the one opened since.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => void (open.current = false);
  }, []);

  // A click beside the dialog or Escape closes it as the close button does: an edited text is
  // not dropped without a question.
  const requestClose = () => (edited ? setAsking(true) : props.onClose());

  const edit = (next: string) => {
    edits.current++;
    setText(next);
    setResult(null);
  };
  const check = () => {
    if (text === null || busy) return;
    setBusy(true);
    const checked = edits.current;
    const answer = (r: typeof result) => edits.current === checked && setResult(r);
    dockerComposeApi
      .validate(serverId, path, text)
      .then(
        () => answer({ ok: true }),
        (reason) => answer({ ok: false, message: errorText(reason) }),
      )
      .finally(() => setBusy(false));
  };
  const canSave = text !== null && !busy && path.startsWith("/") && project !== "";
  const save = () => {
    if (!canSave || text === null) return;
    if (!projectNamePattern.test(project)) {
      setResult({ ok: false, message: projectNameMessage });
      return;
    }
    setBusy(true);
    const sent = text;
    const at = edits.current;
    dockerComposeApi.save(serverId, path, project, sent).then(
      (taskId) => {
        props.onSaved(taskId);
        // Edits typed while the save ran stay open, now measured against the saved text.
        if (!open.current) return;
        if (edits.current === at) props.onClose();
        else {
          setOriginal(sent);
          setBusy(false);
        }
      },
      (reason) => {
        setBusy(false);
        setResult({ ok: false, message: errorText(reason) });
      },
    );
  };

  return (
    <>
      <Modal
        title={target.kind === "new" ? "New Compose project" : `Edit ${target.project}`}
        width={820}
        className="compose-editor"
        onClose={requestClose}
        footer={
          <>
            <div className="compose-result">
              {result?.ok ? (
                <span className="compose-valid">
                  <Icon name="check" /> The file is valid.
                </span>
              ) : result ? (
                <span className="danger-text selectable compose-message">{result.message}</span>
              ) : (
                <span className="muted small">Saving backs up the old file to /var/backups/quarn/compose, then runs docker compose up -d.</span>
              )}
            </div>
            <button className="button" disabled={busy || text === null} onClick={check}>
              Check
            </button>
            <button className="button primary" disabled={!canSave} onClick={save}>
              {busy && <Spinner />} Save and apply
            </button>
          </>
        }
      >
        {target.kind === "new" && (
          <div className="row compose-fields">
            <label className="field">
              <span className="field-label">Project</span>
              <input className="input mono" placeholder="myapp" value={project} onChange={(e) => setProject(e.target.value)} />
            </label>
            <label className="field compose-path">
              <span className="field-label">File</span>
              <input className="input mono" placeholder="/opt/myapp/compose.yaml" value={path} onChange={(e) => setPath(e.target.value)} />
            </label>
          </div>
        )}
        <div className="editor-body compose-body">
          {loadError !== null ? (
            <ErrorBox>{loadError}</ErrorBox>
          ) : text === null ? (
            <Spinner />
          ) : (
            <CodeEditor text={text} fileName="compose.yaml" dark={dark} onChange={edit} onSave={save} />
          )}
        </div>
      </Modal>
      {asking && (
        <ConfirmModal
          title="Discard your changes?"
          message={`Your edits to ${fileName(path)} have not been saved.`}
          confirmLabel="Discard"
          danger
          onConfirm={props.onClose}
          onClose={() => setAsking(false)}
        />
      )}
    </>
  );
}

function fileName(path: string): string {
  return baseName(path) || path;
}
