// A new key: a string through SET ... NX, which refuses an existing name by itself; the other
// types after an existence check, with their first field, item or member.
import { useState } from "react";
import { dbclientApi, type DbConnection } from "../../../api/dbclient";
import { errorText } from "../../../ipc";
import { EditDialog, TextField } from "./EditDialog";
import { existsText, newKeyCommand, NEW_KEY_TYPES, replyError, replyNumber, scoreProblem, type NewKey, type NewKeyType } from "./redis_rules";

const VALUE_LABEL: Record<NewKeyType, string> = { string: "Value", hash: "Value", list: "First item", set: "First member", zset: "First member" };

export function NewKeyDialog(props: { connection: DbConnection; dbn: number; onClose: () => void; onCreated: (name: string) => void }) {
  const [key, setKey] = useState<NewKey>({ type: "string", name: "", field: "", value: "", score: "" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (change: Partial<NewKey>) => setKey((k) => ({ ...k, ...change }));
  const { id } = props.connection;

  const create = async () => {
    if (key.type === "string") {
      const [reply] = await dbclientApi.redisExec(id, [newKeyCommand(key)], props.dbn);
      const failed = replyError(reply);
      if (failed !== null) throw new Error(failed);
      if (reply?.kind === "null") throw new Error(existsText(key.name));
      return;
    }
    const [exists] = await dbclientApi.redisExec(id, [["EXISTS", key.name]], props.dbn);
    if (replyNumber(exists) === 1) throw new Error(existsText(key.name));
    await dbclientApi.redisMutate(id, [newKeyCommand(key)], props.dbn);
  };
  const submit = () => {
    if (busy) return;
    if (key.name === "") return setError("Enter the key's name.");
    if (key.type === "zset") {
      const problem = scoreProblem(key.score);
      if (problem !== null) return setError(problem);
    }
    setBusy(true);
    setError(null);
    create().then(
      () => props.onCreated(key.name),
      (reason) => {
        setBusy(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <EditDialog title={`New key in db${props.dbn}`} confirmLabel="Create" busy={busy} error={error} onSubmit={submit} onClose={props.onClose}>
      <TextField label="Name" value={key.name} onChange={(name) => set({ name })} autoFocus />
      <label className="field">
        <span className="field-label">Type</span>
        <select className="select" aria-label="Type" value={key.type} onChange={(e) => set({ type: e.target.value as NewKeyType })}>
          {NEW_KEY_TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </label>
      {key.type === "hash" && <TextField label="Field" value={key.field} onChange={(field) => set({ field })} />}
      <TextField label={VALUE_LABEL[key.type]} value={key.value} onChange={(value) => set({ value })} multiline={key.type === "string"} />
      {key.type === "zset" && <TextField label="Score" value={key.score} onChange={(score) => set({ score })} />}
    </EditDialog>
  );
}
