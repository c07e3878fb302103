// One key's value with its edits: a string saved whole (its expiry kept), hash fields, list items,
// set and sorted-set members added, changed and removed, the expiry, renaming and deleting. After
// each change the value is read again and the key's list entry refreshed.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { dbclientApi, type DbConnection, type RedisCommand, type RedisKeyValue } from "../../../api/dbclient";
import { ConfirmModal, ErrorBox, InfoBox } from "../../../frame/dialogs";
import { Icon, Spinner } from "../../../frame/icons";
import { errorText, toast } from "../../../ipc";
import { useNewestOnly } from "../../../state/newest_only";
import { EditDialog, TextField } from "./EditDialog";
import {
  EDITABLE_TYPES,
  existsText,
  expiryBatch,
  expiryText,
  lengthNote,
  removeBatch,
  replyError,
  replyNumber,
  scoreProblem,
} from "./redis_rules";

const BINARY_VALUE =
  "This value is binary (not valid UTF-8). It is shown lossily and cannot be edited here; saving text would corrupt it.";

type Dialog =
  | { kind: "expiry" }
  | { kind: "rename" }
  | { kind: "delete" }
  | { kind: "remove"; element: string | number; what: string }
  | { kind: "hash"; field: string; value: string; isNew: boolean }
  | { kind: "push" }
  | { kind: "item"; index: number; value: string }
  | { kind: "member" }
  | { kind: "zset"; member: string; score: string; isNew: boolean };

export function ValuePanel(props: {
  connection: DbConnection;
  dbn: number;
  name: string;
  onGone: () => void;
  onChanged: () => void;
  onRenamed: (to: string) => void;
  onDeleted: () => void;
}) {
  const { connection, dbn, name } = props;
  const [value, setValue] = useState<RedisKeyValue | null>(null);
  const [gone, setGone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const newest = useNewestOnly();
  const onGone = useRef(props.onGone);
  onGone.current = props.onGone;

  const load = useCallback(() => {
    const current = newest();
    dbclientApi.redisValue(connection.id, name, dbn).then(
      (read) => {
        if (!current()) return;
        setError(null);
        if (read.type === "none") {
          setGone(true);
          onGone.current();
          return;
        }
        setValue(read);
        setDraft(read.string ?? "");
      },
      (reason) => current() && setError(errorText(reason)),
    );
  }, [connection.id, name, dbn, newest]);
  useEffect(load, [load]);

  const changed = () => {
    load();
    props.onChanged();
  };
  // A write batch; its failure stays in the dialog that asked for it.
  const mutate = (commands: RedisCommand[]) =>
    dbclientApi.redisMutate(connection.id, commands, dbn).then(() => {
      setDialog(null);
      changed();
    });

  if (gone) return <InfoBox>Key no longer exists</InfoBox>;
  if (value === null)
    return error !== null ? (
      <ErrorBox>{error}</ErrorBox>
    ) : (
      <p className="muted">
        <Spinner /> Reading {name}…
      </p>
    );

  const saveString = () => {
    setSaving(true);
    dbclientApi
      .redisSetString(connection.id, name, draft, value.ttl, dbn)
      .then(
        () => {
          toast(`Saved ${name}.`, "ok");
          changed();
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => setSaving(false));
  };
  const note = lengthNote(value);
  const editable = EDITABLE_TYPES.includes(value.type);
  const removeButton = (element: string | number, what: string) => (
    <button key="remove" className="icon-button" title={`Remove ${what}`} aria-label={`Remove ${what}`} onClick={() => setDialog({ kind: "remove", element, what })}>
      <Icon name="trash" size={14} />
    </button>
  );
  const editButton = (label: string, open: Dialog) => (
    <button key="edit" className="icon-button" title={label} aria-label={label} onClick={() => setDialog(open)}>
      <Icon name="edit" size={14} />
    </button>
  );

  return (
    <div className="dbc-redis-panel">
      <div className="row dbc-redis-panel-head">
        <h3 className="mono dbc-redis-panel-name selectable">{name}</h3>
        <span className="pill">{value.type}</span>
        <span className="muted small">{expiryText(value.ttl)}</span>
        <span className="spacer" />
        <button className="icon-button" title="Read again" aria-label="Read again" onClick={load}>
          <Icon name="refresh" />
        </button>
        <button className="button" onClick={() => setDialog({ kind: "expiry" })}>
          <Icon name="clock" size={14} /> Expiry…
        </button>
        <button className="button" onClick={() => setDialog({ kind: "rename" })}>
          Rename…
        </button>
        <button className="button danger" onClick={() => setDialog({ kind: "delete" })}>
          <Icon name="trash" size={14} /> Delete…
        </button>
      </div>
      {error !== null && <ErrorBox>{error}</ErrorBox>}
      {note !== null && <p className="muted small">{note}</p>}
      {!editable && <InfoBox>Keys of type {value.type} are not editable here; use the Console.</InfoBox>}

      {value.type === "string" &&
        (value.binary ? (
          <>
            <InfoBox>{BINARY_VALUE}</InfoBox>
            <pre className="dbc-redis-reply selectable">{value.string}</pre>
          </>
        ) : (
          <div className="dbc-redis-string">
            <textarea className="input mono dbc-redis-textarea" aria-label="String value" value={draft} onChange={(e) => setDraft(e.target.value)} />
            <div className="row">
              <span className="muted small grow">{value.length} bytes</span>
              <button className="button" disabled={draft === value.string} onClick={() => setDraft(value.string ?? "")}>
                Revert
              </button>
              <button className="button primary" disabled={saving || draft === value.string} onClick={saveString}>
                {saving && <Spinner />} Save
              </button>
            </div>
          </div>
        ))}

      {value.type === "hash" && (
        <ElementTable
          add={["Set field…", () => setDialog({ kind: "hash", field: "", value: "", isNew: true })]}
          headers={["Field", "Value"]}
          rows={value.pairs.map(([field, v]) => ({
            key: field,
            cells: [field, v],
            actions: [editButton("Edit field", { kind: "hash", field, value: v, isNew: false }), removeButton(field, "field")],
          }))}
        />
      )}
      {value.type === "list" && (
        <ElementTable
          add={["Push item…", () => setDialog({ kind: "push" })]}
          headers={["Index", "Item"]}
          rows={value.items.map((item, index) => ({
            key: String(index),
            cells: [String(index), item],
            actions: [editButton("Edit item", { kind: "item", index, value: item }), removeButton(index, "item")],
          }))}
        />
      )}
      {value.type === "set" && (
        <ElementTable
          add={["Add member…", () => setDialog({ kind: "member" })]}
          headers={["Member"]}
          rows={value.items.map((member) => ({ key: member, cells: [member], actions: [removeButton(member, "member")] }))}
        />
      )}
      {value.type === "zset" && (
        <ElementTable
          add={["Add member…", () => setDialog({ kind: "zset", member: "", score: "", isNew: true })]}
          headers={["Member", "Score"]}
          rows={value.pairs.map(([member, score]) => ({
            key: member,
            cells: [member, score],
            actions: [editButton("Change score", { kind: "zset", member, score, isNew: false }), removeButton(member, "member")],
          }))}
        />
      )}

      {dialog?.kind === "delete" && (
        <ConfirmModal
          title="Delete key?"
          message={`Delete “${name}” from db${dbn}? This cannot be undone.`}
          confirmLabel="Delete"
          danger
          onConfirm={() =>
            dbclientApi.redisMutate(connection.id, [["DEL", name]], dbn).then(props.onDeleted, (reason) => toast(errorText(reason), "error"))
          }
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === "remove" && (
        <ConfirmModal
          title={`Remove ${dialog.what}?`}
          message={
            dialog.what === "item"
              ? `Remove the item at index ${dialog.element} from “${name}”? This cannot be undone.`
              : `Remove ${dialog.what} “${dialog.element}” from “${name}”? This cannot be undone.`
          }
          confirmLabel="Remove"
          danger
          onConfirm={() => {
            const batch = removeBatch(value.type, name, dialog.element);
            dbclientApi.redisMutate(connection.id, batch, dbn).then(changed, (reason) => toast(errorText(reason), "error"));
          }}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog !== null && dialog.kind !== "delete" && dialog.kind !== "remove" && (
        <ChangeDialog
          dialog={dialog}
          keyName={name}
          ttl={value.ttl}
          connection={connection}
          dbn={dbn}
          mutate={mutate}
          onRenamed={(to) => {
            setDialog(null);
            props.onRenamed(to);
          }}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}

// The elements of a hash, list, set or sorted set with their actions, and the button that adds one.
function ElementTable(props: {
  add: [string, () => void];
  headers: string[];
  rows: { key: string; cells: string[]; actions: ReactNode[] }[];
}) {
  return (
    <>
      <div className="row">
        <span className="grow" />
        <button className="button" onClick={props.add[1]}>
          <Icon name="add" size={14} /> {props.add[0]}
        </button>
      </div>
      <table className="grid dbc-redis-table">
        <thead>
          <tr>
            {props.headers.map((h) => (
              <th key={h}>{h}</th>
            ))}
            <th />
          </tr>
        </thead>
        <tbody>
          {props.rows.map((row) => (
            <tr key={row.key}>
              {row.cells.map((cell, i) => (
                <td key={i} className="mono selectable dbc-redis-cell">
                  {cell}
                </td>
              ))}
              <td className="dbc-redis-row-actions">{row.actions}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

type FormDialog = Exclude<Dialog, { kind: "delete" } | { kind: "remove" }>;

function ChangeDialog(props: {
  dialog: FormDialog;
  keyName: string;
  ttl: number;
  connection: DbConnection;
  dbn: number;
  mutate: (commands: RedisCommand[]) => Promise<void>;
  onRenamed: (to: string) => void;
  onClose: () => void;
}) {
  const { dialog, keyName: key } = props;
  const [first, setFirst] = useState(() =>
    dialog.kind === "expiry"
      ? props.ttl >= 0
        ? String(props.ttl)
        : ""
      : dialog.kind === "rename"
        ? key
        : dialog.kind === "hash"
          ? dialog.field
          : dialog.kind === "zset"
            ? dialog.member
            : dialog.kind === "item"
              ? dialog.value
              : "",
  );
  const [second, setSecond] = useState(() => (dialog.kind === "hash" ? dialog.value : dialog.kind === "zset" ? dialog.score : ""));
  const [head, setHead] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const attempt = (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    work().catch((reason) => {
      setBusy(false);
      setError(errorText(reason));
    });
  };
  const submit = () => {
    if (busy) return;
    switch (dialog.kind) {
      case "expiry": {
        const batch = expiryBatch(key, first);
        if ("error" in batch) return setError(batch.error);
        return attempt(() => props.mutate(batch));
      }
      case "rename": {
        const to = first;
        if (to === "" || to === key) return props.onClose();
        return attempt(() =>
          dbclientApi.redisExec(props.connection.id, [["RENAMENX", key, to]], props.dbn).then((replies) => {
            const failed = replyError(replies[0]);
            if (failed !== null) throw new Error(failed);
            if (replyNumber(replies[0]) !== 1) throw new Error(existsText(to));
            props.onRenamed(to);
          }),
        );
      }
      case "hash":
        return attempt(() => props.mutate([["HSET", key, first, second]]));
      case "push":
        return attempt(() => props.mutate([[head ? "LPUSH" : "RPUSH", key, first]]));
      case "item":
        return attempt(() => props.mutate([["LSET", key, String(dialog.index), first]]));
      case "member":
        return attempt(() => props.mutate([["SADD", key, first]]));
      case "zset": {
        const problem = scoreProblem(second);
        if (problem !== null) return setError(problem);
        return attempt(() => props.mutate([["ZADD", key, second.trim(), first]]));
      }
    }
  };

  const frame = (title: string, confirm: string, fields: ReactNode) => (
    <EditDialog title={title} confirmLabel={confirm} busy={busy} error={error} onSubmit={submit} onClose={props.onClose}>
      {fields}
    </EditDialog>
  );
  switch (dialog.kind) {
    case "expiry":
      return frame(
        "Expiry",
        "Save",
        <>
          <TextField label="Lifetime in seconds" value={first} onChange={setFirst} placeholder="no expiry" autoFocus />
          <p className="muted small">Leave empty to remove the expiry.</p>
        </>,
      );
    case "rename":
      return frame("Rename key", "Rename", <TextField label="New name" value={first} onChange={setFirst} autoFocus />);
    case "hash":
      return frame(
        dialog.isNew ? "Set field" : "Edit field",
        "Save",
        <>
          {dialog.isNew ? <TextField label="Field" value={first} onChange={setFirst} autoFocus /> : <p className="mono">{first}</p>}
          <TextField label="Value" value={second} onChange={setSecond} multiline autoFocus={!dialog.isNew} />
        </>,
      );
    case "push":
      return frame(
        "Push item",
        "Push",
        <>
          <TextField label="Item" value={first} onChange={setFirst} multiline autoFocus />
          <label className="row">
            <input type="checkbox" checked={head} onChange={(e) => setHead(e.target.checked)} /> Insert at the head of the list
          </label>
        </>,
      );
    case "item":
      return frame(`Edit item ${dialog.index}`, "Save", <TextField label="Item" value={first} onChange={setFirst} multiline autoFocus />);
    case "member":
      return frame("Add member", "Add", <TextField label="Member" value={first} onChange={setFirst} autoFocus />);
    case "zset":
      return frame(
        dialog.isNew ? "Add member" : "Change score",
        "Save",
        <>
          {dialog.isNew ? <TextField label="Member" value={first} onChange={setFirst} autoFocus /> : <p className="mono">{first}</p>}
          <TextField label="Score" value={second} onChange={setSecond} autoFocus={!dialog.isNew} />
        </>,
      );
  }
}
