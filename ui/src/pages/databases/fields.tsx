// Controls shared by the database dialogs: the password field, the allowed-host field, the copy
// field of result views, and the busy/error handling of a dialog's call.
import { useEffect, useState } from "react";
import { databasesApi } from "../../api/databases";
import { copyPlain, copySecret } from "../../frame/clipboard";
import { Icon } from "../../frame/icons";
import { usePage } from "./page_context";

export function PasswordField(props: { label: string; value: string; onChange: (v: string) => void; generateAtOpen?: boolean }) {
  const [shown, setShown] = useState(false);
  const { onChange, generateAtOpen } = props;
  const generate = () => databasesApi.generatePassword().then(onChange, () => {});
  useEffect(() => {
    if (generateAtOpen) void databasesApi.generatePassword().then(onChange, () => {});
    // Only when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <span className="row db-password">
        <input className="input mono grow" type={shown ? "text" : "password"} value={props.value} onChange={(e) => onChange(e.target.value)} />
        <button type="button" className="icon-button" title={shown ? "Hide" : "Show"} aria-label={shown ? "Hide" : "Show"} onClick={() => setShown(!shown)}>
          <Icon name="eye" />
        </button>
        <button type="button" className="button" onClick={() => void generate()}>
          Generate
        </button>
        <button
          type="button"
          className="icon-button"
          title="Copy"
          aria-label="Copy"
          disabled={props.value === ""}
          onClick={() => void copySecret(props.value, "Password copied (cleared in a minute)")}
        >
          <Icon name="copy" />
        </button>
      </span>
    </label>
  );
}

export function HostField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span className="field-label">Allowed host</span>
      <span className="row db-password">
        <input className="input grow" placeholder="localhost" value={value} onChange={(e) => onChange(e.target.value)} />
        <button type="button" className="button" onClick={() => onChange("localhost")}>
          localhost
        </button>
        <button type="button" className="button" onClick={() => onChange("%")}>
          Anywhere (%)
        </button>
      </span>
      <span className="muted small">The host the account may connect from. Use localhost for apps on this server.</span>
    </label>
  );
}

export function maskSecret(value: string): string {
  return "•".repeat(Math.min(value.length, 24));
}

export function CopyField({ label, value, secret }: { label: string; value: string; secret?: boolean }) {
  const [revealed, setRevealed] = useState(false);
  return (
    <div className="field">
      <span className="field-label">{label}</span>
      <span className="row db-copy">
        <code className="grow selectable" aria-label={label}>
          {secret && !revealed ? maskSecret(value) : value}
        </code>
        {secret && (
          <button className="icon-button" title={revealed ? "Hide" : "Show"} aria-label={revealed ? "Hide" : "Show"} onClick={() => setRevealed(!revealed)}>
            <Icon name="eye" />
          </button>
        )}
        <button
          className="icon-button"
          title="Copy"
          aria-label={`Copy ${label}`}
          onClick={() => void (secret ? copySecret(value, `${label} copied (cleared in a minute)`) : copyPlain(value, `${label} copied`))}
        >
          <Icon name="copy" />
        </button>
      </span>
    </div>
  );
}

// A dialog's call: busy while it runs; a failure goes through the page's fail and stays shown.
export function useDialogRun() {
  const { fail } = usePage();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (call: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await call();
    } catch (reason) {
      setError(fail(reason));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}
