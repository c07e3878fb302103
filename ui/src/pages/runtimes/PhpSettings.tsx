// The Settings tab of one PHP line: eight common php.ini settings of one SAPI, changed through an
// override file, and the dialog that edits the loaded php.ini as a whole.
import { useCallback, useEffect, useState } from "react";
import { runtimesApi, type PhpInstalledLine, type PhpIniSettings } from "../../api/runtimes";
import { CodeEditor } from "../../frame/code_editor";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { useStore } from "../../state/store";
import { useUnsavedEdits } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import type { PhpContext } from "./runtimes_types";
import { isSwitchKey, PHP_INI_KEYS, phpIniCheck, phpIniNormalize } from "./runtimes_view";

const LABELS: Record<string, [string, string]> = {
  upload_max_filesize: ["Max upload size", "64M"],
  post_max_size: ["Max POST size", "64M"],
  memory_limit: ["Memory limit", "256M"],
  max_execution_time: ["Max execution time (s)", "60"],
  max_input_vars: ["Max input vars", "1000"],
  display_errors: ["Display errors", ""],
  "date.timezone": ["Time zone", "Europe/Berlin"],
  "opcache.enable": ["OPcache", ""],
};

export function PhpSettings({ ctx, line }: { ctx: PhpContext; line: PhpInstalledLine }) {
  const { serverId, scan } = ctx;
  const [sapi, setSapi] = useState<"fpm" | "cli">(line.hasFpm ? "fpm" : "cli");
  const [settings, setSettings] = useState<PhpIniSettings | null>(null);
  const [form, setForm] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState(false);
  const begin = useNewestOnly();
  const unsavedId = `php-settings:${serverId}:${line.line}`;

  const load = useCallback(() => {
    const newest = begin();
    setSettings(null);
    runtimesApi.phpIni(serverId, line.line, sapi).then(
      (answer) => {
        if (!newest()) return;
        setSettings(answer);
        setError(null);
        setForm(Object.fromEntries(PHP_INI_KEYS.map((k) => [k, phpIniNormalize(k, answer.values[k] ?? "")])));
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [serverId, line.line, sapi, begin]);
  useEffect(load, [load]);

  const reported = (key: string) => phpIniNormalize(key, settings?.values[key] ?? "");
  const changed = settings ? PHP_INI_KEYS.filter((k) => phpIniNormalize(k, form[k] ?? "") !== reported(k)) : [];
  const warning = changed.map((k) => phpIniCheck(k, phpIniNormalize(k, form[k] ?? ""))).find((m) => m !== null) ?? null;
  const dirty = changed.length > 0;
  useUnsavedEdits(unsavedId, dirty);

  const save = () => {
    setSaving(true);
    runtimesApi
      .phpIniSave(serverId, line.line, sapi, Object.fromEntries(PHP_INI_KEYS.map((k) => [k, phpIniNormalize(k, form[k] ?? "")])))
      .then(
        (result) => {
          toast(`PHP ${line.line} ${sapi}: ${result.message}`, result.level === "ok" ? "ok" : "info");
          load();
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => setSaving(false));
  };

  const hint = (key: string) => {
    if (sapi === "cli" && key === "max_execution_time") return "the CLI always reports 0 (no limit)";
    if (settings && !(key in settings.values)) return "not reported";
    if (changed.includes(key)) return `was ${reported(key) || "empty"}`;
    return "";
  };

  return (
    <div className="card runtimes-pm2">
      <div className="row">
        <div className="segmented" role="radiogroup" aria-label="SAPI">
          <button role="radio" aria-checked={sapi === "fpm"} className={sapi === "fpm" ? "on" : ""} disabled={!line.hasFpm} onClick={() => setSapi("fpm")}>
            FPM
          </button>
          <button role="radio" aria-checked={sapi === "cli"} className={sapi === "cli" ? "on" : ""} onClick={() => setSapi("cli")}>
            CLI
          </button>
        </div>
        <span className="grow" />
        <button className="button" disabled={!settings?.loadedFile || settings.loadedFile === "(none)"} onClick={() => setEditing(true)}>
          Open php.ini
        </button>
      </div>
      {error && <ErrorBox>{<span className="pre-line">{error}</span>}</ErrorBox>}
      {!settings ? (
        !error && <Spinner />
      ) : (
        <>
          <table className="grid runtimes-table">
            <tbody>
              {PHP_INI_KEYS.map((key) => (
                <tr key={key}>
                  <td title={key}>{LABELS[key][0]}</td>
                  <td>
                    {isSwitchKey(key) ? (
                      <label className="row small">
                        <input type="checkbox" aria-label={LABELS[key][0]} checked={form[key] === "On"} onChange={(e) => setForm({ ...form, [key]: e.target.checked ? "On" : "Off" })} />
                        {form[key] === "On" ? "On" : "Off"}
                      </label>
                    ) : (
                      <input className="mono" aria-label={LABELS[key][0]} placeholder={LABELS[key][1]} value={form[key] ?? ""} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
                    )}
                  </td>
                  <td className="muted small">{hint(key)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {warning && <p className="warn-text">{warning}</p>}
          <p className="muted small">
            {`Values shown are what PHP ${line.line} ${sapi} reports right now. Changes are written to ${settings.overrideFile}; ${settings.loadedFile || "php.ini"} is not modified. PHP checks the result${sapi === "fpm" ? ", FPM is reloaded," : ""} and the previous file is restored if PHP rejects it.`}
          </p>
          <div className="row">
            <span className="grow" />
            <button className="button" disabled={!dirty || saving} onClick={load}>
              Revert
            </button>
            <button className="button primary" disabled={!dirty || saving || warning !== null || !scan.canSudo} onClick={save}>
              {saving ? <Spinner /> : "Save"}
            </button>
          </div>
        </>
      )}
      {editing && settings && (
        <PhpIniFileDialog ctx={ctx} line={line.line} sapi={sapi} path={settings.loadedFile} onSaved={load} onClose={() => setEditing(false)} />
      )}
    </div>
  );
}

function PhpIniFileDialog(props: { ctx: PhpContext; line: string; sapi: string; path: string; onSaved: () => void; onClose: () => void }) {
  const { ctx, line, sapi, path } = props;
  const [original, setOriginal] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const dark = useStore(viewStore).theme === "dark";
  const name = path.slice(path.lastIndexOf("/") + 1);

  useEffect(() => {
    let live = true;
    runtimesApi.phpIniFile(ctx.serverId, line, path).then(
      (answer) => {
        if (!live) return;
        setOriginal(answer);
        setText(answer);
      },
      (reason) => live && setError(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [ctx.serverId, line, path]);

  // Edited text is unsaved work for the quit confirmation until it is written or the dialog goes.
  useUnsavedEdits(`php-ini:${ctx.serverId}:${path}`, original !== null && text !== original);

  const canSave = original !== null && !saving && ctx.scan.canSudo;
  const write = () => {
    setAsking(false);
    setSaving(true);
    runtimesApi
      .phpIniFileSave(ctx.serverId, line, sapi, path, text)
      .then(
        (answer) => {
          toast(`PHP ${line} ${sapi}: ${answer}`, "ok");
          props.onSaved();
          props.onClose();
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => setSaving(false));
  };
  return (
    <Modal
      title={path}
      width={860}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!canSave} onClick={() => setAsking(true)}>
            {saving ? <Spinner /> : "Save"}
          </button>
        </>
      }
    >
      {error && <ErrorBox>{<span className="pre-line">{error}</span>}</ErrorBox>}
      <p className="muted small">For the common limits, the Settings form is safer: it leaves this file untouched.</p>
      <div className="runtimes-ini-editor">
        {original === null ? !error && <Spinner /> : <CodeEditor text={original} fileName="php.ini" dark={dark} onChange={setText} onSave={() => canSave && setAsking(true)} />}
      </div>
      {asking && (
        <ConfirmModal
          title={`Overwrite ${name}?`}
          message={`Replaces ${path}. A backup goes to /var/backups/quarn/php, PHP checks the new file, and the backup is restored if PHP rejects it.${sapi === "fpm" ? ` php${line}-fpm is reloaded.` : ""}`}
          confirmLabel="Save"
          onConfirm={write}
          onClose={() => setAsking(false)}
        />
      )}
    </Modal>
  );
}
