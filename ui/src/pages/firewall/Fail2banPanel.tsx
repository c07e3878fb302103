// The fail2ban tab: the service with install and start, one card per jail with its bans, and the
// settings of the sshd jail.
import { useCallback, useEffect, useState } from "react";
import { firewallApi, type Fail2banJail, type Fail2banState } from "../../api/firewall";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import type { Confirmation } from "./firewall_types";

export function Fail2banPanel(props: { server: Server; clientIp: string | null; sshPorts: number[]; confirm: (c: Confirmation) => void }) {
  const { server, confirm } = props;
  const [state, setState] = useState<Fail2banState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const begin = useNewestOnly();

  const reload = useCallback(() => {
    const newest = begin();
    setLoading(true);
    firewallApi.f2bLoad(server.id).then(
      (next) => {
        if (!newest()) return;
        setState(next);
        setError(null);
        setLoading(false);
      },
      (reason) => {
        if (!newest()) return;
        setError(errorText(reason));
        setLoading(false);
      },
    );
  }, [server.id, begin]);
  useEffect(reload, [reload]);

  if (!state)
    return error ? (
      <ErrorBox>{error}</ErrorBox>
    ) : (
      <div className="fw-loading muted">
        <Spinner /> Reading fail2ban…
      </div>
    );

  if (!state.installed) {
    const install = () =>
      confirm({
        title: "Install fail2ban?",
        message: `Installs the fail2ban package, writes /etc/fail2ban/jail.d/quarn.local with an sshd jail for port ${props.sshPorts.join(", ")}, and starts the service now and at boot.`,
        label: "Install",
        action: () => {
          firewallApi
            .f2bInstall(server.id)
            .then((task) => {
              showTask(task);
              return waitForTask(task);
            })
            .catch((reason) => toast(errorText(reason), "error"))
            .finally(reload);
        },
      });
    return (
      <div className="empty-state">
        <Icon name="shield" />
        <h2>fail2ban is not installed</h2>
        <p className="muted">
          fail2ban watches the login log and temporarily bans addresses that keep failing. Quarn can install it and enable a jail for SSH (ban 1 hour after 5
          failures within 10 minutes).
        </p>
        <button className="button primary" onClick={install}>
          Install and enable
        </button>
      </div>
    );
  }

  const banned = state.jails.reduce((sum, j) => sum + j.currentlyBanned, 0);
  const start = () =>
    firewallApi
      .f2bStart(server.id)
      .then(
        () => toast("fail2ban started", "ok"),
        (reason) => toast(`Could not start fail2ban: ${errorText(reason)}`, "error"),
      )
      .finally(reload);
  const sshd = state.jails.find((j) => j.name === "sshd");

  return (
    <div className="fw-f2b">
      <div className="row fw-bar">
        <span className="grow" />
        <button className="button small" onClick={reload}>
          {loading ? <Spinner /> : <Icon name="refresh" />} Refresh
        </button>
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="card fw-status">
        <h3>{state.active ? "fail2ban is running" : "fail2ban is installed but not running"}</h3>
        <div className="small muted">
          {state.active
            ? `${state.jails.length}${state.jails.length === 1 ? " jail" : " jails"} · ${banned} address(es) banned right now`
            : "No address is being banned while the service is stopped."}
        </div>
        {!state.active && (
          <div className="row fw-actions">
            <button className="button small primary" onClick={() => void start()}>
              Start and enable
            </button>
          </div>
        )}
      </div>
      {state.active && (
        <>
          {state.statusError !== null && <ErrorBox>fail2ban-client reported: {state.statusError}</ErrorBox>}
          {state.jails.length === 0 && <p className="muted fw-empty">No jail is enabled.</p>}
          {state.jails.map((jail) => (
            <JailCard key={jail.name} serverId={server.id} jail={jail} clientIp={props.clientIp} confirm={confirm} reload={reload} />
          ))}
          {sshd && <SshdSettings serverId={server.id} state={state} reload={reload} />}
        </>
      )}
    </div>
  );
}

function JailCard(props: { serverId: string; jail: Fail2banJail; clientIp: string | null; confirm: (c: Confirmation) => void; reload: () => void }) {
  const { jail, confirm } = props;
  const [address, setAddress] = useState("");
  const [error, setError] = useState<string | null>(null);
  const send = (ip: string, ban: boolean) =>
    firewallApi
      .f2bBan(props.serverId, jail.name, ip, ban)
      .then(
        () => {
          toast(`${ban ? "Banned" : "Unbanned"} ${ip}`, "ok");
          setError(null);
          if (ban) setAddress("");
        },
        (reason) => {
          if (ban) setError(errorText(reason));
          else toast(`Unban failed: ${errorText(reason)}`, "error");
        },
      )
      .finally(props.reload);
  const trimmed = address.trim();
  return (
    <div className="card fw-jail" data-jail={jail.name}>
      <div className="row fw-zone-head">
        <h3>{jail.name}</h3>
        <span className={jail.currentlyBanned > 0 ? "pill fw-bad-text" : "pill"}>{jail.currentlyBanned} banned</span>
        <span className="muted small">
          failed now {jail.currentlyFailed} · failed total {jail.totalFailed} · banned total {jail.totalBanned}
        </span>
      </div>
      {jail.bannedIps.length === 0 ? (
        <p className="muted small">No address is banned.</p>
      ) : (
        <div className="fw-bans">
          {jail.bannedIps.map((ip) => (
            <div key={ip} className="row fw-ban" data-ip={ip}>
              <span className="mono">{ip}</span>
              {ip === props.clientIp && <span className="pill fw-warn-text">your address</span>}
              <span className="grow" />
              <button
                className="button small"
                onClick={() =>
                  confirm({
                    title: `Unban ${ip}?`,
                    message: `The address may connect again immediately (jail ${jail.name}).`,
                    label: "Unban",
                    action: () => void send(ip, false),
                  })
                }
              >
                Unban
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="row fw-ban-form">
        <input className="input mono grow" placeholder="IP address to ban manually" value={address} onChange={(e) => setAddress(e.target.value)} />
        <button
          className="button small danger"
          disabled={trimmed === ""}
          onClick={() =>
            confirm({
              title: `Ban ${trimmed}?`,
              message: `The address is blocked by jail ${jail.name} for its ban time. You can unban it here at any moment.`,
              label: "Ban",
              danger: true,
              action: () => void send(trimmed, true),
            })
          }
        >
          Ban
        </button>
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
    </div>
  );
}

function SshdSettings(props: { serverId: string; state: Fail2banState; reload: () => void }) {
  const { state } = props;
  const [fields, setFields] = useState({ bantime: state.bantime, findtime: state.findtime, maxretry: state.maxretry });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setFields({ bantime: state.bantime, findtime: state.findtime, maxretry: state.maxretry });
  }, [state.bantime, state.findtime, state.maxretry]);
  const unchanged = fields.bantime === state.bantime && fields.findtime === state.findtime && fields.maxretry === state.maxretry;
  const save = () => {
    setSaving(true);
    firewallApi
      .f2bSave(props.serverId, fields.bantime, fields.findtime, fields.maxretry)
      .then(
        () => {
          toast(`fail2ban updated: sshd jail ban ${fields.bantime}, window ${fields.findtime}, ${fields.maxretry} retries.`, "ok");
          setError(null);
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => {
        setSaving(false);
        props.reload();
      });
  };
  const field = (label: string, key: keyof typeof fields) => (
    <label className="field">
      <span className="field-label">{label}</span>
      <input className="input mono" value={fields[key]} onChange={(e) => setFields((f) => ({ ...f, [key]: e.target.value }))} />
    </label>
  );
  return (
    <div className="card fw-sshd">
      <h3>sshd jail settings</h3>
      <p className="small muted">
        An address is banned for the ban time after “max retries” failed logins within the find time. Values are seconds, or a number with s, m, h, d or w (for
        example 10m, 1h). A ban time of -1 is permanent.
      </p>
      <div className="row fw-sshd-fields">
        {field("Ban time", "bantime")}
        {field("Find time", "findtime")}
        {field("Max retries", "maxretry")}
        <button className="button primary small" disabled={saving || unchanged} onClick={save}>
          {saving && <Spinner />}
          Save
        </button>
      </div>
      {error && (
        <ErrorBox>
          <span className="fw-pre">{error}</span>
        </ErrorBox>
      )}
      <p className="small muted">
        Saved to /etc/fail2ban/jail.d/quarn.local, checked with <span className="mono">fail2ban-client -t</span> and reloaded; the previous file is restored if
        either step fails. Current bans stay in place.
      </p>
    </div>
  );
}
