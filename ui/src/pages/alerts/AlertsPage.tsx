// The Alerts page: what fires now, the five rules, and how alerts are delivered.
import { useEffect, useState } from "react";
import { fleetApi, type AlertsState, type Rule } from "../../api/fleet";
import { Icon } from "../../frame/icons";
import { errorText, listen, toast } from "../../ipc";
import { openServer, showFailedServices } from "../../state/navigation";
import { useNewestOnly } from "../../state/newest_only";
import { settingsStore, updateSettings } from "../../state/settings";
import { useStore } from "../../state/store";
import { kindIcons, minuteChoices, minuteLabel, ruleLabels, shortLabel, sinceText, stepThreshold, usesThreshold, withRule } from "./alerts_view";

function useNow(): number {
  const [now, setNow] = useState(() => Date.now() / 1000);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now() / 1000), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function AlertsPage() {
  const [state, setState] = useState<AlertsState | null>(null);
  const { settings } = useStore(settingsStore);
  const now = useNow();
  // Reads after a change and reads on "alerts-changed" overlap: only the newest is shown, so the
  // rules on screen (which the next change is made from) are never older than the last save.
  const newestRead = useNewestOnly();
  const load = () => {
    const newest = newestRead();
    return fleetApi
      .alerts()
      .then((answer) => newest() && setState(answer))
      .catch((reason) => toast(errorText(reason), "error"));
  };
  useEffect(() => {
    void load();
    const unlisten = listen("alerts-changed", () => void load());
    return () => void unlisten.then((off) => off());
  }, []);
  const save = (rules: Rule[]) =>
    fleetApi
      .setRules(rules)
      .then(load)
      .catch((reason) => toast(errorText(reason), "error"));
  const restore = () =>
    fleetApi
      .defaultRules()
      .then(save)
      .catch((reason) => toast(errorText(reason), "error"));
  const snooze = (id: string) =>
    fleetApi
      .snooze(id)
      .then(load)
      .catch((reason) => toast(errorText(reason), "error"));
  const firing = state?.firing ?? [];
  const rules = state?.rules ?? [];
  const setting = (key: "notificationsEnabled" | "showMenuBarExtra") => (settings ? settings[key] : true);
  const toggle = (key: "notificationsEnabled" | "showMenuBarExtra") => updateSettings({ [key]: !setting(key) })?.catch((reason) => toast(errorText(reason), "error"));
  return (
    <div className="page alerts">
      <div className="page-head">
        <h1>Alerts</h1>
      </div>
      <section className="card alerts-section">
        <div className="card-head">
          <h3>Firing now</h3>
          {firing.length > 0 && <span className="count count-warn">{firing.length}</span>}
        </div>
        {firing.length === 0 ? (
          <p className="muted alerts-none">
            <Icon name="checkCircle" className="success-text" /> Nothing has crossed a threshold on the servers with an open tab.
          </p>
        ) : (
          firing.map((alert) => (
            <div key={alert.id} className="alert-row">
              <Icon name={kindIcons[alert.kind]} className="warn-text" />
              <div className="grow">
                <b>
                  {alert.serverName} — {shortLabel(alert.kind)}
                </b>
                <div className="muted small">
                  {alert.message} · for {sinceText(alert.since, now)}
                </div>
              </div>
              <button className="button" onClick={() => void snooze(alert.id)}>
                <Icon name="clock" /> Snooze 1 h
              </button>
              <button className="button primary" onClick={() => (alert.kind === "failedUnits" ? showFailedServices(alert.serverId) : openServer(alert.serverId, "overview"))}>
                Open
              </button>
            </div>
          ))
        )}
      </section>
      <section className="card alerts-section">
        <div className="card-head">
          <h3>Rules</h3>
          <span className="grow" />
          <button className="button" onClick={() => void restore()}>
            Restore defaults
          </button>
        </div>
        {rules.map((rule, index) => (
          <div key={rule.kind} className="rule-row">
            <input type="checkbox" checked={rule.enabled} aria-label={ruleLabels[rule.kind]} onChange={() => void save(withRule(rules, index, { enabled: !rule.enabled }))} />
            <Icon name={kindIcons[rule.kind]} />
            <span className="grow">{ruleLabels[rule.kind]}</span>
            {usesThreshold(rule.kind) && (
              <span className="stepper">
                <button className="icon-button" disabled={rule.threshold <= 10} onClick={() => void save(withRule(rules, index, { threshold: stepThreshold(rule.threshold, -1) }))}>
                  −
                </button>
                <b>{Math.round(rule.threshold)}%</b>
                <button className="icon-button" disabled={rule.threshold >= 99} onClick={() => void save(withRule(rules, index, { threshold: stepThreshold(rule.threshold, 1) }))}>
                  +
                </button>
              </span>
            )}
            <select className="select" value={rule.minutes} onChange={(e) => void save(withRule(rules, index, { minutes: Number(e.target.value) }))}>
              {(minuteChoices.includes(rule.minutes) ? minuteChoices : [...minuteChoices, rule.minutes]).map((m) => (
                <option key={m} value={m}>
                  {minuteLabel(m)}
                </option>
              ))}
            </select>
          </div>
        ))}
        <p className="muted small">Rules apply to every server with an open tab. Readings come from the background monitor every 10 seconds.</p>
      </section>
      <section className="card alerts-section">
        <div className="card-head">
          <h3>Delivery</h3>
        </div>
        <label className="delivery-row">
          <input type="checkbox" checked={setting("notificationsEnabled")} onChange={() => toggle("notificationsEnabled")} />
          <span>
            System notifications
            <span className="muted small">Shown even when Quarn is in the background. Alerts are always kept in Activity.</span>
          </span>
        </label>
        <label className="delivery-row">
          <input type="checkbox" checked={setting("showMenuBarExtra")} onChange={() => toggle("showMenuBarExtra")} />
          <span>
            Status in the menu bar / system tray
            <span className="muted small">Server health and firing alerts at a glance, with quick connect.</span>
          </span>
        </label>
      </section>
    </div>
  );
}
