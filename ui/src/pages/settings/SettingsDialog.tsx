// The settings: five panes in which every control saves its one field at once.
import { useEffect, useState } from "react";
import { shellApi } from "../../api/app";
import { lockApi } from "../../api/lock";
import { settingsApi, type AppSettings } from "../../api/settings";
import { errorText, toast } from "../../ipc";
import { Modal } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { useAppVersion } from "../../frame/version";
import { closeSettings, openSettings, settingsStore, updateSettings, type SettingsPane } from "../../state/settings";
import { useStore } from "../../state/store";
import { checkForUpdates, openUpdateDialog, updateStore } from "../../state/updates";
import { BackupSection } from "./BackupSection";
import { Row, Section, Stepper, SwitchRow } from "./rows";
import { accentChoices, fontChoices, lockAfterChoices, portFromField } from "./settings_rules";

const panes: [SettingsPane, string, string][] = [
  ["general", "General", "settings"],
  ["appearance", "Appearance", "appearance"],
  ["terminal", "Terminal", "terminal"],
  ["connections", "Connections", "plug"],
  ["ai", "AI", "assistant"],
];

const KEY_PREFIX = "sk-ant-";
const KEYS_PAGE = "https://console.anthropic.com/settings/keys";

function save(change: Partial<AppSettings>): void {
  updateSettings(change)?.catch((reason) => toast(errorText(reason), "error"));
}

function GeneralPane({ s }: { s: AppSettings }) {
  const version = useAppVersion();
  const { update, phase } = useStore(updateStore);
  const setLock = async (on: boolean) => {
    if (on) return save({ requireUnlock: true });
    const verified = await lockApi.authenticate("turn off the Quarn lock").catch(() => false);
    if (verified) save({ requireUnlock: false });
  };
  return (
    <>
      <Section title="Quitting" footer="Quarn always asks when tasks are running or edits are unsaved.">
        <SwitchRow label="Ask before quitting while tabs are open" checked={s.askBeforeQuitting} onChange={(v) => save({ askBeforeQuitting: v })} />
      </Section>
      <Section title="Security" footer="Locks Quarn with your account password when it has been in the background.">
        <SwitchRow label="Require unlocking to open Quarn" checked={s.requireUnlock} onChange={(v) => void setLock(v)} />
        {s.requireUnlock && (
          <Row label="Lock after">
            <select className="input select" value={s.lockAfterMinutes} onChange={(e) => save({ lockAfterMinutes: Number(e.target.value) })}>
              {lockAfterChoices.map(([n, label]) => (
                <option key={n} value={n}>
                  {label}
                </option>
              ))}
            </select>
          </Row>
        )}
      </Section>
      <Section title="Updates" footer="Updates are signed and verified before installing.">
        <SwitchRow label="Check for new versions automatically" checked={s.autoDownloadUpdates} onChange={(v) => save({ autoDownloadUpdates: v })} />
        <Row label={`Quarn ${version}`}>
          {update ? (
            <button className="button primary small" onClick={openUpdateDialog}>
              Install {update.version}…
            </button>
          ) : (
            <button className="button small" disabled={phase.name === "checking"} onClick={() => void checkForUpdates(true)}>
              {phase.name === "checking" ? "Checking…" : "Check for updates"}
            </button>
          )}
        </Row>
      </Section>
      <Section title="Notifications">
        <SwitchRow label="Show system notifications for alerts and finished tasks" checked={s.notificationsEnabled} onChange={(v) => save({ notificationsEnabled: v })} />
        <SwitchRow label="Show Quarn in the menu bar / system tray" checked={s.showMenuBarExtra} onChange={(v) => save({ showMenuBarExtra: v })} />
      </Section>
      <BackupSection />
    </>
  );
}

function AppearancePane({ s }: { s: AppSettings }) {
  const modes: [string, string][] = [
    ["Light", "Light"],
    ["Dark", "Dark"],
    ["Auto", "System"],
  ];
  return (
    <Section footer="Auto follows the system appearance. System uses the accent colour from the system settings.">
      <Row label="Appearance">
        <div className="segmented">
          {modes.map(([label, value]) => (
            <button key={value} className={s.themeMode === value ? "on" : ""} aria-pressed={s.themeMode === value} onClick={() => save({ themeMode: value })}>
              {label}
            </button>
          ))}
        </div>
      </Row>
      <Row label="Accent colour">
        <div className="swatches">
          {accentChoices.map(([name, value]) => (
            <button
              key={value}
              title={name}
              aria-label={`${name} accent`}
              aria-pressed={s.accentHex === value}
              className={`accent-swatch ${s.accentHex === value ? "on" : ""} ${value === "system" ? "rainbow" : ""}`}
              style={value === "system" ? undefined : { background: value }}
              onClick={() => save({ accentHex: value })}
            />
          ))}
        </div>
      </Row>
    </Section>
  );
}

function TerminalPane({ s }: { s: AppSettings }) {
  return (
    <Section footer="Applies to terminals you open from now on. A font that isn't installed falls back to the system monospace font.">
      <Row label="Font">
        <select className="input select" value={s.terminalFontFamily} onChange={(e) => save({ terminalFontFamily: e.target.value })}>
          {fontChoices(s.terminalFontFamily).map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Size">
        <Stepper value={s.terminalFontSize} shown={Math.round(s.terminalFontSize)} unit="pt" range={{ min: 9, max: 28, step: 1 }} onChange={(v) => save({ terminalFontSize: v })} />
      </Row>
      <Row label="Scrollback">
        <Stepper value={s.terminalScrollbackLines} unit="lines" range={{ min: 1000, max: 100000, step: 1000 }} onChange={(v) => save({ terminalScrollbackLines: v })} />
      </Row>
      <SwitchRow label="Blinking cursor" checked={s.terminalCursorBlink} onChange={(v) => save({ terminalCursorBlink: v })} />
    </Section>
  );
}

function ConnectionsPane({ s }: { s: AppSettings }) {
  return (
    <Section>
      <SwitchRow label="Reconnect automatically after sleep or a dropped connection" checked={s.autoReconnect} onChange={(v) => save({ autoReconnect: v })} />
      <Row label="Default SSH port">
        <input
          className="input narrow mono"
          aria-label="Default SSH port"
          value={String(s.defaultSSHPort)}
          onChange={(e) => {
            const port = portFromField(e.target.value);
            if (port !== null) save({ defaultSSHPort: port });
          }}
        />
      </Row>
      <Row label="Connection timeout">
        <Stepper value={s.sshTimeoutSeconds} unit="s" range={{ min: 5, max: 120, step: 5 }} onChange={(v) => save({ sshTimeoutSeconds: v })} />
      </Row>
    </Section>
  );
}

function AiPane() {
  const [saved, setSaved] = useState<boolean | null>(null);
  const [key, setKey] = useState("");
  const refresh = () =>
    settingsApi
      .aiKeySaved()
      .then(setSaved)
      .catch(() => setSaved(false));
  useEffect(() => void refresh(), []);
  const store = async () => {
    try {
      await settingsApi.aiKeySet(key);
      setKey("");
      await refresh();
    } catch (reason) {
      toast(errorText(reason), "error");
    }
  };
  const remove = () =>
    settingsApi
      .aiKeySet(null)
      .then(() => setSaved(false))
      .catch((reason) => toast(errorText(reason), "error"));
  return (
    <Section
      title="Anthropic"
      footer="“Ask AI” sends the question, basic server facts (name, OS, load, alerts) and any log or task output you attach to the Anthropic API. Suggested commands never run until you click Run."
    >
      <Row label="API key">
        {saved ? (
          <span className="row">
            <span className="mono muted">{KEY_PREFIX}••••••••</span>
            <button className="button small" onClick={() => void remove()}>
              Remove
            </button>
          </span>
        ) : (
          <span className="row">
            <input className="input mono" type="password" autoComplete="off" value={key} placeholder={`${KEY_PREFIX}…`} onChange={(e) => setKey(e.target.value)} />
            <button className="button primary small" disabled={key.trim() === ""} onClick={() => void store()}>
              Save
            </button>
          </span>
        )}
      </Row>
      <div className="settings-row">
        <button className="link" onClick={() => shellApi.openUrl(KEYS_PAGE).catch((r) => toast(errorText(r), "error"))}>
          Get an API key
        </button>
      </div>
    </Section>
  );
}

export function SettingsDialog() {
  const { settings, pane } = useStore(settingsStore);
  if (!pane || !settings) return null;
  return (
    <Modal
      title="Settings"
      width={760}
      onClose={closeSettings}
      footer={
        <button className="button primary" onClick={closeSettings}>
          Done
        </button>
      }
    >
      <div className="settings">
        <nav className="settings-nav">
          {panes.map(([id, label, icon]) => (
            <button key={id} className={`nav-item ${pane === id ? "on" : ""}`} onClick={() => openSettings(id)}>
              <Icon name={icon} />
              {label}
            </button>
          ))}
        </nav>
        <div className="settings-pane">
          {pane === "general" && <GeneralPane s={settings} />}
          {pane === "appearance" && <AppearancePane s={settings} />}
          {pane === "terminal" && <TerminalPane s={settings} />}
          {pane === "connections" && <ConnectionsPane s={settings} />}
          {pane === "ai" && <AiPane key="ai" />}
        </div>
      </div>
    </Modal>
  );
}
