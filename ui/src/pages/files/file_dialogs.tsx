// The action dialogs of the Files page. Each ends in one file operation; the dialog stays open
// until that call has answered.
import { useState, type ReactNode } from "react";
import type { ArchiveFormat, FileEntry, FileOp, FilesCapabilities } from "../../api/files";
import { Modal } from "../../frame/dialogs";
import {
  duplicateName,
  folderFieldValue,
  isFolderLike,
  joinPath,
  modeDefault,
  ownerParts,
  subjectText,
} from "./files_rules";

export type PromptKind = "newFile" | "newFolder" | "rename" | "duplicate" | "compress" | "permissions" | "move";

export interface Prompt {
  kind: PromptKind;
  entries: FileEntry[];
}

// Runs one operation; true when it succeeded. The success toast is shown by the runner.
export type RunOp = (op: FileOp, successToast?: string) => Promise<boolean>;

interface DialogProps {
  prompt: Prompt;
  dir: string;
  caps: FilesCapabilities;
  run: RunOp;
  onClose: () => void;
}

function FieldDialog(props: {
  title: string;
  button: string;
  fields: ReactNode;
  ready: boolean;
  onSubmit: () => Promise<unknown>;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (!props.ready || busy) return;
    setBusy(true);
    try {
      await props.onSubmit();
    } finally {
      props.onClose();
    }
  };
  return (
    <Modal
      title={props.title}
      width={440}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!props.ready || busy} onClick={() => void submit()}>
            {props.button}
          </button>
        </>
      }
    >
      <form
        className="form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {props.fields}
        <button type="submit" hidden />
      </form>
    </Modal>
  );
}

function TextField(props: { label: string; value: string; onChange: (v: string) => void; mono?: boolean; maxLength?: number; list?: string; hint?: string; first?: boolean }) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <input
        className={props.mono ? "input mono" : "input"}
        value={props.value}
        maxLength={props.maxLength}
        list={props.list}
        spellCheck={false}
        autoFocus={props.first}
        onChange={(e) => props.onChange(e.target.value)}
      />
      {props.hint && <span className="small muted">{props.hint}</span>}
    </label>
  );
}

function NameDialog({ prompt, dir, run, onClose }: DialogProps) {
  const entry = prompt.entries[0];
  const start = prompt.kind === "rename" ? entry.name : prompt.kind === "duplicate" ? duplicateName(entry.name) : "";
  const [name, setName] = useState(start);
  const value = name.trim();
  const title = { newFile: "New file", newFolder: "New folder", rename: "Rename", duplicate: "Duplicate" }[prompt.kind as "newFile"];
  const submit = async () => {
    if (prompt.kind === "newFile") await run({ op: "newFile", dir, name: value });
    else if (prompt.kind === "newFolder") await run({ op: "newFolder", dir, name: value });
    else if (prompt.kind === "rename") {
      if (value !== entry.name) await run({ op: "rename", dir, from: entry.name, to: value });
    } else await run({ op: "duplicate", dir, from: entry.name, to: value });
  };
  return (
    <FieldDialog
      title={title}
      button={prompt.kind.startsWith("new") ? "Create" : "Save"}
      ready={value !== ""}
      onSubmit={submit}
      onClose={onClose}
      fields={<TextField label="Name" value={name} onChange={setName} first />}
    />
  );
}

function CompressDialog({ prompt, dir, caps, run, onClose }: DialogProps) {
  const names = prompt.entries.map((e) => e.name);
  const [name, setName] = useState(names.length === 1 ? names[0] : "archive");
  const [format, setFormat] = useState<ArchiveFormat>(".tar.gz");
  const value = name.trim();
  return (
    <FieldDialog
      title="Compress"
      button="Compress"
      ready={value !== ""}
      onSubmit={() => run({ op: "compress", dir, names, archiveName: value + format, format }, "Archive created")}
      onClose={onClose}
      fields={
        <>
          <TextField label="Name" value={name} onChange={setName} first />
          <label className="field">
            <span className="field-label">Format</span>
            <select className="input select" value={format} onChange={(e) => setFormat(e.target.value as ArchiveFormat)}>
              <option value=".tar.gz">.tar.gz</option>
              {caps.tools.includes("zip") && <option value=".zip">.zip</option>}
            </select>
          </label>
        </>
      }
    />
  );
}

function PermissionsDialog({ prompt, dir, caps, run, onClose }: DialogProps) {
  const first = prompt.entries[0];
  const startOwner = `${first.user}:${first.group}`;
  const [mode, setMode] = useState(modeDefault(first.octal));
  const [owner, setOwner] = useState(startOwner);
  const [recursive, setRecursive] = useState(false);
  const paths = prompt.entries.map((e) => joinPath(dir, e.name));
  const octal = mode.trim();
  const submit = async () => {
    await run({ op: "chmod", paths, octal, recursive }, "Permissions changed");
    const parts = ownerParts(owner);
    if (owner.trim() !== startOwner && parts) await run({ op: "chown", paths, ...parts, recursive }, "Owner changed");
  };
  return (
    <FieldDialog
      title="Permissions"
      button="Save"
      ready={octal !== ""}
      onSubmit={submit}
      onClose={onClose}
      fields={
        <>
          <TextField label="Mode" value={mode} onChange={setMode} mono first maxLength={4} hint="e.g. 644 for files, 755 for folders" />
          <TextField label="Owner" value={owner} onChange={setOwner} mono list="files-owner-suggestions" />
          <datalist id="files-owner-suggestions">
            {caps.users.map((u) => (
              <option key={u} value={`${u}:${u}`} />
            ))}
          </datalist>
          {prompt.entries.some(isFolderLike) && (
            <label className="check-row">
              <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} /> Apply to everything inside
            </label>
          )}
        </>
      }
    />
  );
}

function MoveDialog({ prompt, dir, run, onClose }: DialogProps) {
  const names = prompt.entries.map((e) => e.name);
  const [folder, setFolder] = useState(dir);
  const submit = async () => {
    const toDir = folderFieldValue(folder);
    if (toDir !== dir) await run({ op: "move", dir, names, toDir }, "Moved");
  };
  return (
    <FieldDialog
      title="Move to folder"
      button="Move"
      ready={folder.trim() !== ""}
      onSubmit={submit}
      onClose={onClose}
      fields={
        <>
          <p className="small">{subjectText(names)} to this folder on the server:</p>
          <TextField label="Folder" value={folder} onChange={setFolder} mono first />
        </>
      }
    />
  );
}

export function FileDialog(props: DialogProps) {
  switch (props.prompt.kind) {
    case "compress":
      return <CompressDialog {...props} />;
    case "permissions":
      return <PermissionsDialog {...props} />;
    case "move":
      return <MoveDialog {...props} />;
    default:
      return <NameDialog {...props} />;
  }
}
