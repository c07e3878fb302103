// The firewalld view of the Rules tab: status, actions and the zones with their services and
// ports.
import { useState } from "react";
import type { FirewalldItem, FirewalldZone } from "../../api/firewall";
import { Icon, Spinner } from "../../frame/icons";
import { FirewalldAddDialog } from "./FirewallDialogs";
import type { FirewallContext } from "./firewall_types";
import { SshAccessLine } from "./firewall_bits";
import { shownZones } from "./rule_form";

export function runtimeOnlyText(zone: string | null, port: number): string {
  const where = zone ? `zone \u201c${zone}\u201d` : "the connection's zone";
  return `SSH (TCP ${port}) is allowed only in the running configuration: the permanent configuration of ${where} does not allow it, so the next reload or restart of firewalld would lock new SSH logins out.`;
}

export function FirewalldView({ ctx }: { ctx: FirewallContext }) {
  const { view, working, hold, perform, confirm } = ctx;
  const snap = view.snapshot;
  const running = snap.firewalldRunning;
  const [adding, setAddingState] = useState(false);
  const setAdding = (open: boolean) => {
    setAddingState(open);
    ctx.setDialogOpen(open);
  };
  const zones = shownZones(snap.zones, snap.defaultZone);

  const remove = (zone: FirewalldZone, item: FirewalldItem) => {
    const shown = `${item.kind} ${item.value}`;
    confirm({
      title: `Remove ${shown} from zone \u201c${zone.name}\u201d?`,
      message: "Traffic for it is no longer accepted in this zone. The change is made permanent and firewalld is reloaded.",
      label: "Remove",
      danger: true,
      action: () => void perform(`Remove ${shown}`, { kind: "firewalldRemove", zone: zone.name, item }),
    });
  };

  const chips = (zone: FirewalldZone, kind: "service" | "port", values: string[]) =>
    values.length === 0 ? (
      <span className="muted small">none</span>
    ) : (
      values.map((value) => (
        <span key={value} className="chip small fw-chip">
          {value}
          <button className="link small" disabled={working} title={hold ?? undefined} onClick={() => remove(zone, { kind, value })}>
            Remove
          </button>
        </span>
      ))
    );

  return (
    <div className="fw-view">
      <div className="card fw-status">
        <div className="row fw-status-head">
          <h3>{running ? "firewalld is running" : "firewalld is not running"}</h3>
          <span className={snap.firewalldEnabled ? "pill fw-ok" : "pill"}>{snap.firewalldEnabled ? "starts at boot" : "not started at boot"}</span>
        </div>
        <div className="small muted">
          Default zone: {snap.defaultZone || "unknown"}
          {view.sessionZone && ` · this connection is handled by zone \u201c${view.sessionZone}\u201d`}
        </div>
        {!running && <div className="small muted">Changes are written to the saved configuration and apply when firewalld starts.</div>}
        <SshAccessLine allowed={view.firewalldSshAllowed} active={running} port={view.sshPort} clientIp={view.session?.clientIp ?? null} />
        {running && view.firewalldSshAllowed && !view.firewalldSshPermanent && (
          <div className="row small fw-runtime-only fw-warn" role="alert">
            <Icon name="warning" size={14} className="fw-warn-text" />
            <span className="grow">{runtimeOnlyText(view.sessionZone, view.sshPort)}</span>
            <button
              className="button small primary"
              disabled={working}
              title={hold ?? undefined}
              onClick={() => void perform("Make SSH permanent", { kind: "firewalldAllowSsh" })}
            >
              {ctx.busy === "Make SSH permanent" && <Spinner />}
              Make SSH permanent
            </button>
          </div>
        )}
        <div className="row fw-actions">
          {!view.firewalldSshAllowed && (
            <button className="button small primary" disabled={working} title={hold ?? undefined} onClick={() => void perform("Allow SSH", { kind: "firewalldAllowSsh" })}>
              Allow SSH
            </button>
          )}
          <button
            className="button small"
            disabled={working || !running}
            title={hold ?? undefined}
            onClick={() =>
              confirm({
                title: "Reload firewalld?",
                message: "The permanent configuration replaces the running one. The reload is protected by the automatic rollback.",
                label: "Reload",
                action: () => void perform("Reload firewalld", { kind: "firewalldReload" }),
              })
            }
          >
            Reload
          </button>
          {running ? (
            <button
              className="button small danger"
              disabled={working}
              title={hold ?? undefined}
              onClick={() =>
                confirm({
                  title: "Stop and disable firewalld?",
                  message: "Filtering stops immediately and firewalld no longer starts at boot. Every listening port becomes reachable.",
                  label: "Disable",
                  danger: true,
                  action: () => void perform("Disable firewalld", { kind: "firewalldDisable" }),
                })
              }
            >
              {ctx.busy === "Disable firewalld" && <Spinner />}
              Disable
            </button>
          ) : (
            <button
              className="button small primary"
              disabled={working}
              title={hold ?? undefined}
              onClick={() =>
                confirm({
                  title: "Start and enable firewalld?",
                  message:
                    "firewalld starts filtering with its saved configuration, now and at every boot.\n\nQuarn first checks that SSH stays allowed, schedules an automatic rollback, starts firewalld and keeps it only after a brand-new connection succeeds.",
                  label: "Enable",
                  action: () => void perform("Enable firewalld", { kind: "firewalldEnable" }),
                })
              }
            >
              {ctx.busy === "Enable firewalld" && <Spinner />}
              Enable
            </button>
          )}
        </div>
      </div>
      <div className="row fw-bar">
        <h3>Zones</h3>
        <span className="grow" />
        <button className="button small primary" disabled={working || snap.zones.length === 0} title={hold ?? undefined} onClick={() => setAdding(true)}>
          Add service or port
        </button>
      </div>
      {zones.length === 0 && <p className="muted fw-empty">No zones were reported.</p>}
      {zones.map((zone) => (
        <div key={zone.name} className="card fw-zone" data-zone={zone.name}>
          <div className="row fw-zone-head">
            <h3>{zone.name}</h3>
            {(zone.isDefault || zone.name === snap.defaultZone) && <span className="pill">default</span>}
            {zone.active && <span className="pill fw-ok">active</span>}
            {zone.target && <span className={zone.target === "ACCEPT" ? "pill fw-warn-text" : "pill"}>target {zone.target}</span>}
            <span className="grow" />
            <span className="muted small">
              {zone.interfaces.length > 0 && `interfaces: ${zone.interfaces.join(", ")} `}
              {zone.sources.length > 0 && `sources: ${zone.sources.join(", ")}`}
            </span>
          </div>
          <div className="fw-zone-list">
            <span className="small muted">Allowed services</span>
            <div className="row fw-chips">{chips(zone, "service", zone.services)}</div>
            <span className="small muted">Allowed ports</span>
            <div className="row fw-chips">{chips(zone, "port", zone.ports)}</div>
          </div>
          {zone.richRules.length > 0 && (
            <div className="fw-rich">
              <span className="small muted">Rich rules (read-only)</span>
              {zone.richRules.map((r) => (
                <div key={r} className="mono small">
                  {r}
                </div>
              ))}
            </div>
          )}
        </div>
      ))}
      {adding && <FirewalldAddDialog ctx={ctx} onClose={() => setAdding(false)} />}
    </div>
  );
}
