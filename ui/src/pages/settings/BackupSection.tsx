// Export and import of the whole setup, from the General pane.
import { useState } from "react";
import { shellApi } from "../../api/app";
import { lockApi } from "../../api/lock";
import { backupApi, type BackupImportResult } from "../../api/settings";
import { errorText, toast } from "../../ipc";
import { Modal } from "../../frame/dialogs";
import { loadServers } from "../../state/navigation";
import { loadSettings } from "../../state/settings";
import { Section } from "./rows";

type PasswordDialog = { mode: "export" } | { mode: "import"; path: string; wrong: boolean };

interface PendingImport {
  path: string;
  password: string | undefined;
  summary: string;
}

const SECRET_NAMES: Record<string, string> = { password: "password", passphrase: "key passphrase", sudo: "sudo password" };

// What an import did, with the secrets the keyring did not take named one by one.
export function importedText(result: BackupImportResult): string {
  const done = `${result.added} server(s) added, ${result.updated} updated. Preferences restored.`;
  const missed = result.secretsNotStored ?? [];
  if (missed.length === 0) return done;
  const names = missed.map((m) => `${m.server}'s ${SECRET_NAMES[m.kind] ?? m.kind}`).join(", ");
  const reasons = [...new Set(missed.map((m) => m.error))].join(" ");
  return `${done} ${result.secretsStored} of ${result.secretsStored + missed.length} saved secrets were stored; not stored: ${names}. ${reasons}`;
}

export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function BackupSection() {
  const [dialog, setDialog] = useState<PasswordDialog | null>(null);
  const [password, setPassword] = useState("");
  const [pending, setPending] = useState<PendingImport | null>(null);

  const runExport = async (secretPassword: string) => {
    setDialog(null);
    if (secretPassword !== "" && !(await lockApi.authenticate("export your saved passwords and SSH keys").catch(() => false))) return;
    const path = await shellApi.saveFile({ title: "Export your setup", defaultPath: "quarn-backup.json" }).catch(() => null);
    if (!path) return;
    try {
      toast(await backupApi.backupExport(path, secretPassword), "ok");
    } catch (reason) {
      toast(`Export failed: ${errorText(reason)}`, "error");
    }
  };

  const check = async (path: string, typed: string | undefined) => {
    try {
      const reply = await backupApi.backupCheck(path, typed);
      if (reply.kind === "password") {
        setPassword("");
        setDialog({ mode: "import", path, wrong: reply.wrong });
      } else {
        setDialog(null);
        setPending({ path, password: typed, summary: reply.summary });
      }
    } catch (reason) {
      toast(`Import failed: ${errorText(reason)}`, "error");
    }
  };

  const startImport = async () => {
    const path = await shellApi.openFile({ title: "Import a Quarn backup" }).catch(() => null);
    if (path) await check(path, undefined);
  };

  const runImport = async (job: PendingImport) => {
    setPending(null);
    try {
      const result = await backupApi.backupImport(job.path, job.password);
      await Promise.all([loadServers(), loadSettings().catch(() => {})]);
      toast(importedText(result), (result.secretsNotStored ?? []).length > 0 ? "error" : "ok");
    } catch (reason) {
      toast(`Import failed: ${errorText(reason)}`, "error");
    }
  };

  return (
    <Section title="Backup" footer="Move your servers, database connections and preferences to another computer, or keep a copy.">
      <div className="settings-row">
        <button
          className="button small"
          onClick={() => {
            setPassword("");
            setDialog({ mode: "export" });
          }}
        >
          Export…
        </button>
        <button className="button small" onClick={() => void startImport()}>
          Import…
        </button>
      </div>
      {dialog?.mode === "export" && (
        <Modal
          title="Export your setup"
          width={440}
          onClose={() => setDialog(null)}
          footer={
            <>
              <button className="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button className="button primary" onClick={() => void runExport(password)}>
                Continue
              </button>
            </>
          }
        >
          <p>Set a password to encrypt the file and include saved passwords and SSH keys. Leave it empty to export without any passwords or keys.</p>
          <input className="input wide" type="password" autoFocus value={password} placeholder="Password (optional)" onChange={(e) => setPassword(e.target.value)} />
        </Modal>
      )}
      {dialog?.mode === "import" && (
        <Modal
          title="This backup is encrypted"
          width={440}
          onClose={() => setDialog(null)}
          footer={
            <>
              <button className="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button className="button primary" disabled={password === ""} onClick={() => void check(dialog.path, password)}>
                Import
              </button>
            </>
          }
        >
          <p>{dialog.wrong ? "That password did not work. Try again." : "Enter the password this backup was exported with."}</p>
          <input
            className="input wide"
            type="password"
            autoFocus
            value={password}
            placeholder="Password"
            onChange={(e) => setPassword(e.target.value)}
          />
        </Modal>
      )}
      {pending && (
        <Modal
          title={`Import ${fileName(pending.path)}?`}
          width={480}
          onClose={() => setPending(null)}
          footer={
            <>
              <button className="button" onClick={() => setPending(null)}>
                Cancel
              </button>
              <button className="button primary" onClick={() => void runImport(pending)}>
                Import
              </button>
            </>
          }
        >
          <p className="pre-line">{pending.summary}</p>
        </Modal>
      )}
    </Section>
  );
}
