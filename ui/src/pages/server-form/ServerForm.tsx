// The dialog that adds a server to the library or edits a saved one.
import { useEffect, useState } from "react";
import { shellApi } from "../../api/app";
import { serversApi, type AuthMethod, type SavedSecrets, type SecretsInput, type Server, type SshConfigHost, type TestReply } from "../../api/servers";
import { errorText, toast } from "../../ipc";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { openServer, upsertServer } from "../../state/navigation";
import { closeServerForm, serverFormStore } from "../../state/server_form";
import { settingsStore } from "../../state/settings";
import { useStore } from "../../state/store";
import {
  fillFromImport,
  keepSecret,
  newServerTemplate,
  noSecretsSaved,
  portDigits,
  portFromInput,
  recordForSave,
  removeSecret,
  secretFieldView,
  typeSecret,
  type SecretKind,
} from "./form_rules";
import { GroupPicker } from "./GroupPicker";
import { SshImportList } from "./SshImportList";
import { TagInput } from "./TagInput";

const authChoices: [string, AuthMethod][] = [
  ["Key", "SSH Private Key"],
  ["Password", "Password"],
  ["Agent", "SSH Agent"],
];

const colourChoices = ["#0a84ff", "#5e5ce6", "#bf5af2", "#ff375f", "#ff9f0a", "#ffd60a", "#30b45a", "#64d2ff", "#8e8e93"];

function SecretField(props: {
  label: string;
  kind: SecretKind;
  placeholder?: string;
  secrets: SecretsInput;
  saved: SavedSecrets;
  onChange: (secrets: SecretsInput) => void;
}) {
  const value = props.secrets[props.kind];
  const view = secretFieldView(props.saved[props.kind], value, props.placeholder ?? "");
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <span className="row">
        <input
          className="input grow"
          type="password"
          autoComplete="off"
          value={value ?? ""}
          placeholder={view.placeholder}
          onChange={(e) => props.onChange(typeSecret(props.secrets, props.kind, e.target.value))}
        />
        {view.link && (
          <button
            type="button"
            className="link"
            onClick={() => props.onChange(view.link === "Remove" ? removeSecret(props.secrets, props.kind) : keepSecret(props.secrets, props.kind))}
          >
            {view.link}
          </button>
        )}
      </span>
    </label>
  );
}

function FormDialog({ opened, request }: { opened: Server | null; request: object }) {
  const { settings } = useStore(settingsStore);
  const editing = !!opened && opened.id !== "";
  const [record, setRecord] = useState<Server>(() => opened ?? newServerTemplate(settings?.defaultSSHPort ?? 22));
  const [secrets, setSecrets] = useState<SecretsInput>({});
  const [saved, setSaved] = useState<SavedSecrets>(noSecretsSaved);
  const [busy, setBusy] = useState<"test" | "save" | null>(null);
  const [test, setTest] = useState<TestReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [importHosts, setImportHosts] = useState<SshConfigHost[] | null>(null);

  useEffect(() => {
    if (!editing || !opened) return;
    let live = true;
    serversApi
      .secrets(opened.id)
      .then((s) => live && setSaved(s))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [editing, opened]);

  const change = (fields: Partial<Server>) => {
    setRecord((r) => ({ ...r, ...fields }));
    setTest(null);
  };
  const changeSecrets = (next: SecretsInput) => {
    setSecrets(next);
    setTest(null);
  };
  const runTest = async () => {
    setBusy("test");
    setError(null);
    try {
      setTest(await serversApi.test(record, secrets));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };
  const runSave = async (connectAfter: boolean) => {
    setBusy("save");
    setError(null);
    try {
      const stored = await serversApi.save(recordForSave(record), secrets);
      upsertServer(stored);
      toast(editing ? "Server saved" : "Server added", "ok", { server: stored.name });
      if (serverFormStore.get().request === request) closeServerForm();
      // Opening the tab connects the server unless it is connected already.
      if (connectAfter) openServer(stored.id);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };
  const chooseKey = async () => {
    const path = await shellApi.openFile({ title: "Choose a private key" }).catch(() => null);
    if (path) change({ keyPath: path });
  };
  const canAct = record.host !== "" && busy === null;
  const footer = importHosts ? undefined : (
    <>
      {!editing && (
        <button
          className="button plain push-left"
          onClick={() =>
            serversApi
              .sshConfigHosts()
              .then(setImportHosts)
              .catch(() => {})
          }
        >
          <Icon name="import" size={14} />
          Import from SSH config
        </button>
      )}
      {/* Four buttons do not fit one row of the dialog: the import stands on a row of its own. */}
      {!editing && <span className="modal-foot-break" aria-hidden="true" />}
      <button className="button" disabled={!canAct} onClick={() => void runTest()}>
        {busy === "test" && <Spinner size={12} />}
        Test connection
      </button>
      {!editing && (
        <button className="button" disabled={!canAct} onClick={() => void runSave(true)}>
          Add &amp; Connect
        </button>
      )}
      <button className="button primary" disabled={!canAct} onClick={() => void runSave(false)}>
        {editing ? "Save" : "Add Server"}
      </button>
    </>
  );
  return (
    <Modal
      title={editing ? `Edit ${opened!.name}` : "Add Server"}
      description="Quarn connects over SSH. Nothing needs to be installed on the server."
      width={560}
      onClose={closeServerForm}
      footer={footer}
    >
      {importHosts ? (
        <SshImportList
          hosts={importHosts}
          onBack={() => setImportHosts(null)}
          onFill={(host) => {
            change(fillFromImport(record, host));
            setImportHosts(null);
          }}
          onDone={closeServerForm}
        />
      ) : (
        <div className="form">
          <label className="field">
            <span className="field-label">Name</span>
            <input className="input" autoFocus value={record.name} placeholder="web-1" onChange={(e) => change({ name: e.target.value })} />
          </label>
          <label className="field">
            <span className="field-label">Host</span>
            <span className="row">
              <input
                className="input mono grow"
                value={record.host}
                placeholder="203.0.113.10 or server.example.com"
                onChange={(e) => change({ host: e.target.value })}
              />
              <input
                className="input mono port"
                aria-label="Port"
                value={portDigits(String(record.port))}
                onChange={(e) => change({ port: portFromInput(e.target.value) })}
              />
            </span>
          </label>
          <label className="field">
            <span className="field-label">User</span>
            <input className="input mono" value={record.username} onChange={(e) => change({ username: e.target.value })} />
          </label>
          <div className="field">
            <span className="field-label">Login with</span>
            <div className="segmented" role="radiogroup" aria-label="Login with">
              {authChoices.map(([label, value]) => (
                <button
                  key={value}
                  type="button"
                  role="radio"
                  aria-checked={record.authMethod === value}
                  className={record.authMethod === value ? "on" : ""}
                  onClick={() => change({ authMethod: value })}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
          {record.authMethod === "Password" && (
            <SecretField label="Password" kind="password" secrets={secrets} saved={saved} onChange={changeSecrets} />
          )}
          {record.authMethod === "SSH Private Key" && (
            <>
              <label className="field">
                <span className="field-label">Private key</span>
                <span className="row">
                  <input
                    className="input mono grow"
                    value={record.keyPath ?? ""}
                    placeholder="Default keys and the SSH agent"
                    onChange={(e) => change({ keyPath: e.target.value === "" ? null : e.target.value })}
                  />
                  <button type="button" className="button" onClick={() => void chooseKey()}>
                    Choose…
                  </button>
                </span>
              </label>
              <SecretField label="Passphrase" kind="passphrase" placeholder="Only if the key has one" secrets={secrets} saved={saved} onChange={changeSecrets} />
            </>
          )}
          {record.authMethod === "SSH Agent" && (
            <p className="muted small">Uses the keys loaded in your SSH agent (ssh-agent, gpg-agent or 1Password, through SSH_AUTH_SOCK).</p>
          )}
          {record.authMethod !== "Password" && (
            <SecretField label="sudo password" kind="sudo" placeholder="Only if sudo asks for one" secrets={secrets} saved={saved} onChange={changeSecrets} />
          )}
          <label className="field">
            <span className="field-label">Jump host</span>
            <input
              className="input mono"
              value={record.jumpHost ?? ""}
              placeholder="Optional: user@bastion:22"
              onChange={(e) => change({ jumpHost: e.target.value === "" ? null : e.target.value })}
            />
          </label>
          <div className="field">
            <span className="field-label">Group</span>
            <GroupPicker value={record.group} onChange={(group) => change({ group })} />
          </div>
          <div className="field">
            <span className="field-label">Tags</span>
            <TagInput tags={record.tags} onChange={(tags) => change({ tags })} />
          </div>
          <div className="field">
            <span className="field-label">Colour</span>
            <div className="swatches" role="radiogroup" aria-label="Colour">
              <button
                type="button"
                role="radio"
                aria-checked={!record.colorHex}
                title="From the group"
                className={`swatch swatch-auto ${!record.colorHex ? "on" : ""}`}
                onClick={() => change({ colorHex: null })}
              >
                A
              </button>
              {colourChoices.map((c) => (
                <button
                  key={c}
                  type="button"
                  role="radio"
                  aria-checked={record.colorHex === c}
                  title={c}
                  aria-label={c}
                  className={`swatch ${record.colorHex === c ? "on" : ""}`}
                  style={{ background: c }}
                  onClick={() => change({ colorHex: c })}
                />
              ))}
            </div>
          </div>
          {test &&
            (test.ok ? (
              <div className="success-box">
                <Icon name="checkCircle" size={14} /> Connected.
                {test.hostKey && (
                  <div className="small">
                    Host key <span className="mono selectable">{test.hostKey.fingerprint}</span>
                  </div>
                )}
              </div>
            ) : (
              <ErrorBox>{test.error ? errorText(test.error) : "The test failed."}</ErrorBox>
            ))}
          {error && <ErrorBox>{error}</ErrorBox>}
        </div>
      )}
    </Modal>
  );
}

export function ServerForm() {
  const { request } = useStore(serverFormStore);
  if (!request) return null;
  return <FormDialog key={request.seq} opened={request.server} request={request} />;
}
