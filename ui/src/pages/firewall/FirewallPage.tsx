// The Firewall page: the tabs, loading and refreshing the firewall state, the one path through
// which every change goes, the banner that follows a guarded change, the lock-out dialog, the view
// for a server without a firewall manager and the raw rules.
import { useCallback, useEffect, useRef, useState } from "react";
import { firewallApi, type FirewallView, type Op } from "../../api/firewall";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, listen, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { useStore } from "../../state/store";
import { showTask, waitForTask } from "../../state/tasks";
import { viewStore } from "../../state/view";
import { Fail2banPanel } from "./Fail2banPanel";
import { FirewalldView } from "./FirewalldView";
import { bannerView, performStep, watchStep, type Guard } from "./guard_banner";
import { UfwView } from "./UfwView";
import type { Confirmation, FirewallContext } from "./firewall_types";
import "./firewall.css";

export type Tab = "rules" | "raw" | "fail2ban";

export const HOLD_TEXT =
  "A rollback is pending on the server. Changes can be made again once Quarn has seen it run.";

const TABS: [Tab, string][] = [
  ["rules", "Rules"],
  ["raw", "Raw rules"],
  ["fail2ban", "fail2ban"],
];

function startTab(hint: string | null): Tab {
  return hint === "raw" || hint === "fail2ban" || hint === "rules" ? hint : "rules";
}

export function FirewallPage({ server }: { server: Server }) {
  const hint = useStore(viewStore).devTab;
  const [tab, setTab] = useState<Tab>(() => startTab(hint));
  const [view, setView] = useState<FirewallView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [guard, setGuardState] = useState<Guard>({ phase: "idle" });
  const [lockout, setLockout] = useState<{ title: string; reason: string; offer?: "firewalldAllowSsh" } | null>(null);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const guardRef = useRef(guard);
  const busyRef = useRef(busy);
  const loadingRef = useRef(false);
  const generation = useRef(0);
  const begin = useNewestOnly();

  const setGuard = useCallback((next: Guard) => {
    guardRef.current = next;
    setGuardState(next);
  }, []);

  const reload = useCallback(() => {
    const newest = begin();
    loadingRef.current = true;
    setLoading(true);
    firewallApi.load(server.id).then(
      (next) => {
        if (!newest()) return;
        setView(next);
        setLoadError(null);
        loadingRef.current = false;
        setLoading(false);
      },
      (reason) => {
        if (!newest()) return;
        setLoadError(errorText(reason));
        loadingRef.current = false;
        setLoading(false);
      },
    );
  }, [server.id, begin]);

  useEffect(() => {
    generation.current++;
    setView(null);
    setLoadError(null);
    setGuard({ phase: "idle" });
    reload();
  }, [reload, setGuard]);

  useEffect(() => {
    const unlisten = listen<{ serverId?: string; text?: string }>("fw-progress", (event) => {
      const p = event.payload ?? {};
      if (p.serverId === server.id) setGuard({ phase: "working", text: p.text ?? "" });
    });
    return () => void unlisten.then((off) => off());
  }, [server.id, setGuard]);

  const paused = busy !== null || dialogOpen || confirm !== null || lockout !== null || guard.phase === "working";
  useEffect(() => {
    if (tab !== "rules" || paused) return;
    const timer = setInterval(() => {
      if (!loadingRef.current) reload();
    }, 10_000);
    return () => clearInterval(timer);
  }, [tab, paused, reload]);

  useEffect(() => {
    if (guard.phase !== "reverting") return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [guard]);

  const perform = useCallback(
    async (title: string, op: Op): Promise<boolean> => {
      if (busyRef.current !== null) return false;
      busyRef.current = title;
      setBusy(title);
      const mine = generation.current;
      let result = false;
      try {
        const outcome = await firewallApi.apply(server.id, op);
        if (mine !== generation.current) return false;
        const step = performStep(guardRef.current, outcome);
        setGuard(step.guard);
        if (step.notice) toast(step.notice.text, step.notice.kind);
        if (step.lockout) setLockout(step.lockout);
        if (step.watch) {
          const watched = firewallApi.rollbackWatch(server.id, step.watch.rollbackId, step.watch.deadline);
          watched.then(
            (answer) => {
              if (mine !== generation.current) return;
              setGuard(watchStep(answer));
              reload();
            },
            (reason) => {
              if (mine !== generation.current) return;
              setGuard(watchStep({ error: errorText(reason) }));
              reload();
            },
          );
        }
        result = step.result;
      } catch (reason) {
        if (guardRef.current.phase === "working") setGuard({ phase: "idle" });
        toast(`${title}: ${errorText(reason)}`, "error");
      } finally {
        busyRef.current = null;
        setBusy(null);
        if (mine === generation.current) reload();
      }
      return result;
    },
    [server.id, reload, setGuard],
  );

  const sending = busy !== null || guard.phase === "working";
  const hold = guard.phase === "reverting" ? HOLD_TEXT : null;
  const working = sending || hold !== null;
  const banner = bannerView(guard, now);
  const sshPortsText = view ? view.sshPorts.join(", ") : "22";
  // A running firewalld that lets SSH in only until its next reload: the way out of the refused
  // change is to save SSH in its permanent configuration.
  const runtimeOnlySsh = lockout?.offer === "firewalldAllowSsh";

  const installUfw = () =>
    setConfirm({
      title: "Install ufw?",
      message: "The ufw package is installed with the server's package manager. The firewall is not enabled by the installation.",
      label: "Install",
      action: () => {
        firewallApi
          .installUfw(server.id)
          .then((task) => {
            showTask(task);
            return waitForTask(task);
          })
          .catch((reason) => toast(errorText(reason), "error"))
          .finally(reload);
      },
    });

  const context: FirewallContext | null = view && {
    server,
    view,
    busy,
    working,
    hold,
    confirm: setConfirm,
    perform,
    reload,
    setDialogOpen,
  };

  return (
    <div className="page firewall-page">
      <div className="page-head">
        <h1>Firewall</h1>
        <div className="segmented" role="radiogroup" aria-label="Firewall tabs">
          {TABS.map(([value, label]) => (
            <button key={value} role="radio" aria-checked={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
        <span className="grow" />
        {tab === "rules" && (
          <button className="icon-button" title="Refresh" aria-label="Refresh" disabled={sending} onClick={reload}>
            {loading ? <Spinner /> : <Icon name="refresh" />}
          </button>
        )}
      </div>
      <div className="page-body">
        {banner && (
          <div className={`fw-banner fw-${banner.tone}`} role="status">
            {banner.tone === "accent" ? <Spinner /> : banner.tone === "ok" ? <Icon name="check" /> : <Icon name="warning" />}
            <div className="grow">
              <div className="fw-banner-heading">{banner.heading}</div>
              <div className="small">{banner.text}</div>
            </div>
            {banner.dismiss && (
              <button className="button small" onClick={() => setGuard({ phase: "idle" })}>
                Dismiss
              </button>
            )}
          </div>
        )}
        {tab === "rules" && (
          <>
            {loadError && <ErrorBox>{loadError}</ErrorBox>}
            {!view && !loadError && (
              <div className="fw-loading muted">
                <Spinner /> Reading the firewall…
              </div>
            )}
            {context && view?.backend === "ufw" && <UfwView ctx={context} />}
            {context && view?.backend === "firewalld" && <FirewalldView ctx={context} />}
            {view?.backend === "none" && (
              <div className="empty-state">
                <Icon name="shield" />
                <h2>No firewall manager installed</h2>
                <p className="muted">Neither ufw nor firewalld was found on this server. Quarn can install ufw; it stays inactive until you enable it.</p>
                <button className="button primary" onClick={installUfw}>
                  Install ufw
                </button>
              </div>
            )}
          </>
        )}
        {tab === "raw" && <RawRules serverId={server.id} />}
        {tab === "fail2ban" && (
          <Fail2banPanel server={server} clientIp={view?.session?.clientIp ?? null} sshPorts={view ? view.sshPorts : [22]} confirm={setConfirm} />
        )}
      </div>
      {lockout && (
        <Modal
          title={lockout.title}
          width={480}
          onClose={() => setLockout(null)}
          footer={
            <>
              <button className="button" onClick={() => setLockout(null)}>
                Close
              </button>
              <button
                className="button primary"
                onClick={() => {
                  setLockout(null);
                  if (runtimeOnlySsh) void perform("Make SSH permanent", { kind: "firewalldAllowSsh" });
                  else void perform("Allow SSH", { kind: "allowSshFirst" });
                }}
              >
                {runtimeOnlySsh ? "Make SSH permanent" : "Allow SSH first"}
              </button>
            </>
          }
        >
          <div className="fw-lockout">
            <Icon name="octagon" size={22} className="danger-text" />
            <div>
              <p>{lockout.reason}</p>
              <p className="muted small">
                {runtimeOnlySsh
                  ? "Nothing was changed. Make SSH permanent in firewalld's saved configuration first, then try again."
                  : `Nothing was changed. Add a rule that allows SSH on TCP port ${sshPortsText} first, then try again.`}
              </p>
            </div>
          </div>
        </Modal>
      )}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={<span className="fw-pre">{confirm.message}</span>}
          confirmLabel={confirm.label}
          danger={confirm.danger}
          onConfirm={confirm.action}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

function RawRules({ serverId }: { serverId: string }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const begin = useNewestOnly();
  const load = useCallback(() => {
    const newest = begin();
    setLoading(true);
    firewallApi.raw(serverId).then(
      (answer) => {
        if (!newest()) return;
        setText(answer);
        setError(null);
        setLoading(false);
      },
      (reason) => {
        if (!newest()) return;
        setError(errorText(reason));
        setLoading(false);
      },
    );
  }, [serverId, begin]);
  useEffect(load, [load]);
  return (
    <div className="fw-raw">
      <div className="row fw-bar">
        <span className="muted small grow">Read-only view of the kernel packet filter as the server reports it (nft list ruleset / iptables -S).</span>
        <button className="icon-button" title="Refresh" aria-label="Refresh raw rules" onClick={load}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
      {text === null ? !error && <Spinner /> : <pre className="mono selectable fw-raw-text">{text === "" ? "(empty)" : text}</pre>}
    </div>
  );
}
