// The ufw view of the Rules tab: status, actions, the quick allows and the rule list.
import { useState } from "react";
import { shellApi } from "../../api/app";
import type { RulePair } from "../../api/firewall";
import { ErrorBox, InfoBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { AddRuleDialog, DefaultsDialog, EditCommentDialog } from "./FirewallDialogs";
import type { FirewallContext } from "./firewall_types";
import { ActionBadge, directionWord, SshAccessLine } from "./firewall_bits";

type Dialog = { kind: "add" } | { kind: "defaults" } | { kind: "comment"; pair: RulePair } | null;

export function UfwView({ ctx }: { ctx: FirewallContext }) {
  const { view, working, hold, perform, confirm } = ctx;
  const snap = view.snapshot;
  const status = snap.status;
  const [dialog, setDialogState] = useState<Dialog>(null);
  const [logMenu, setLogMenu] = useState(false);
  const setDialog = (d: Dialog) => {
    setDialogState(d);
    ctx.setDialogOpen(d !== null);
  };

  const enable = () =>
    confirm({
      title: "Enable the firewall?",
      message:
        "ufw starts filtering with the saved rules and default policies, now and after every reboot.\n\nQuarn first checks that your SSH access stays allowed, schedules an automatic rollback on the server, enables the firewall, and keeps it only after a brand-new connection succeeds.",
      label: "Enable",
      action: () => void perform("Enable firewall", { kind: "enableUfw" }),
    });
  const disable = () =>
    confirm({
      title: "Disable the firewall?",
      message: "ufw stops filtering immediately and stays off after a reboot. Every port that a service listens on becomes reachable. Your rules are kept.",
      label: "Disable",
      danger: true,
      action: () => void perform("Disable firewall", { kind: "disableUfw" }),
    });
  const reloadUfw = () =>
    confirm({
      title: "Reload the firewall?",
      message: "ufw re-applies all saved rules. The reload is protected by the automatic rollback.",
      label: "Reload",
      action: () => void perform("Reload firewall", { kind: "reloadUfw" }),
    });
  const reset = () =>
    confirm({
      title: "Reset ufw to its defaults?",
      message: "This disables the firewall and deletes EVERY rule (ufw keeps backup copies of the rule files in /etc/ufw).",
      label: "Continue",
      danger: true,
      // The second question opens once the first dialog has closed.
      action: () =>
        setTimeout(() =>
          confirm({
            title: `Really delete all ${snap.rules.length} firewall rules?`,
            message: "The firewall will be off and empty afterwards. This cannot be undone from Quarn.",
            label: "Reset firewall",
            danger: true,
            action: () => void perform("Reset firewall", { kind: "resetUfw" }),
          }),
        ),
    });

  const remove = (pair: RulePair) => {
    const parts = [`\u201c${pair.description}\u201d`];
    if (pair.twin) parts.push("The IPv4 and the IPv6 rule are removed together.");
    parts.push(
      pair.primary.exact
        ? `Command: ${pair.deleteCommand}`
        : "The rule is deleted by number; the numbered list is re-read and matched immediately before.",
    );
    if (status.active && pair.touchesSsh)
      parts.push(
        "This rule concerns the SSH port. The deletion is applied with an automatic rollback and kept only if a new SSH connection still works.",
      );
    confirm({
      title: "Delete this firewall rule?",
      message: parts.join("\n\n"),
      label: "Delete",
      danger: true,
      action: () => void perform("Delete rule", { kind: "delete", rules: pair.twin ? [pair.primary, pair.twin] : [pair.primary] }),
    });
  };

  const copy = (pair: RulePair) =>
    shellApi.copyText(pair.addCommand).then(
      () => toast("Command copied", "ok"),
      (reason) => toast(errorText(reason), "error"),
    );

  const quick = (open: boolean, label: string, title: string, send: () => void) =>
    open ? (
      <span className="fw-present small" key={label}>
        <Icon name="check" size={14} /> {label}
      </span>
    ) : (
      <button key={label} className="button small" disabled={working} onClick={send} title={hold ?? title}>
        Allow {label}
      </button>
    );

  return (
    <div className="fw-view">
      {snap.ufwError && <ErrorBox>ufw reported: {snap.ufwError}</ErrorBox>}
      <div className="card fw-status">
        <div className="row fw-status-head">
          <h3>{status.active ? "ufw is active" : "ufw is inactive"}</h3>
          <span className={status.active ? "pill fw-ok" : "pill"}>{status.active ? "filtering traffic" : "not filtering"}</span>
        </div>
        <div className="small muted">
          Default: {status.incoming} incoming · {status.outgoing} outgoing · {status.routed} routed
        </div>
        <div className="row small fw-logging">
          <span className="muted">Logging:</span>
          <span className="fw-menu-anchor">
            <button className="button small" disabled={working} title={hold ?? undefined} onClick={() => setLogMenu((m) => !m)}>
              {status.logging} ▾
            </button>
            {logMenu && (
              <div className="fw-menu" role="menu">
                {["off", "low", "medium", "high", "full"].map((level) => (
                  <button
                    key={level}
                    role="menuitem"
                    className="fw-menu-item"
                    onClick={() => {
                      setLogMenu(false);
                      void perform(`Set logging to ${level}`, { kind: "setLogging", level });
                    }}
                  >
                    {level}
                  </button>
                ))}
              </div>
            )}
          </span>
        </div>
        <SshAccessLine allowed={view.verdict.allowed} active={status.active} port={view.sshPort} clientIp={view.session?.clientIp ?? null} />
        <div className="row fw-actions">
          <button className="button small" disabled={working} title={hold ?? undefined} onClick={() => setDialog({ kind: "defaults" })}>
            Default policies
          </button>
          {status.active ? (
            <button className="button small danger" disabled={working} title={hold ?? undefined} onClick={disable}>
              {ctx.busy === "Disable firewall" && <Spinner />}
              Disable
            </button>
          ) : (
            <button className="button small primary" disabled={working} title={hold ?? undefined} onClick={enable}>
              {ctx.busy === "Enable firewall" && <Spinner />}
              Enable
            </button>
          )}
          <button className="button small" disabled={working || !status.active} title={hold ?? undefined} onClick={reloadUfw}>
            Reload
          </button>
          <button className="button small" disabled={working} title={hold ?? undefined} onClick={reset}>
            Reset…
          </button>
        </div>
      </div>
      <div className="row fw-bar">
        <h3>Rules</h3>
        {status.active && <span className="muted small">Evaluated top to bottom; the first match wins.</span>}
        <span className="grow" />
        {quick(view.sshOpenToAll, `SSH (${view.sshPorts.join(", ")})`, "Allow SSH", () => void perform("Allow SSH", { kind: "allowSsh" }))}
        {quick(view.httpOpen, "HTTP", "Allow HTTP", () => void perform("Allow HTTP", { kind: "allowPort", port: 80, label: "HTTP" }))}
        {quick(view.httpsOpen, "HTTPS", "Allow HTTPS", () => void perform("Allow HTTPS", { kind: "allowPort", port: 443, label: "HTTPS" }))}
        <button className="button small primary" disabled={working} title={hold ?? undefined} onClick={() => setDialog({ kind: "add" })}>
          Add rule
        </button>
      </div>
      {!status.active && view.pairs.length > 0 && <InfoBox>The firewall is inactive. These saved rules take effect when you enable it.</InfoBox>}
      {view.pairs.length === 0 ? (
        <p className="muted fw-empty">
          {status.active ? "No rules. Only the default policies apply." : "No rules saved yet. Add an SSH rule before enabling the firewall."}
        </p>
      ) : (
        <div className="card table-card">
          <table className="grid fw-rules">
            <thead>
              <tr>
                <th>#</th>
                <th>Action</th>
                <th>Rule</th>
                <th>Applies to</th>
                <th>Comment</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {view.pairs.map((pair) => (
                <tr
                  key={pair.id}
                  data-rule={pair.id}
                  onDoubleClick={() => pair.primary.exact && !working && setDialog({ kind: "comment", pair })}
                >
                  <td className="mono small">{numbers(pair)}</td>
                  <td>
                    <ActionBadge action={pair.primary.action} /> <span className="small muted">{directionWord(pair.primary.direction)}</span>
                  </td>
                  <td>
                    <div>{pair.description}</div>
                    <div className="mono small muted">{pair.technical}</div>
                  </td>
                  <td>
                    {pair.twin || pair.primary.family === "both" ? (
                      <>
                        <span className="pill">IPv4</span> <span className="pill">IPv6</span>
                      </>
                    ) : (
                      <span className="pill">{pair.primary.family === "v6" ? "IPv6 only" : "IPv4 only"}</span>
                    )}
                  </td>
                  <td className="small">{pair.primary.comment}</td>
                  <td className="fw-row-actions">
                    <button className="icon-button" title="Copy command" aria-label="Copy command" onClick={() => void copy(pair)}>
                      <Icon name="copy" />
                    </button>
                    {pair.primary.exact && (
                      <button className="icon-button" title={hold ?? "Edit comment"} aria-label="Edit comment" disabled={working} onClick={() => setDialog({ kind: "comment", pair })}>
                        <Icon name="edit" />
                      </button>
                    )}
                    <button className="icon-button" title={hold ?? "Delete rule"} aria-label="Delete rule" disabled={working} onClick={() => remove(pair)}>
                      <Icon name="trash" />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {dialog?.kind === "add" && <AddRuleDialog ctx={ctx} onClose={() => setDialog(null)} />}
      {dialog?.kind === "defaults" && <DefaultsDialog ctx={ctx} onClose={() => setDialog(null)} />}
      {dialog?.kind === "comment" && <EditCommentDialog ctx={ctx} pair={dialog.pair} onClose={() => setDialog(null)} />}
    </div>
  );
}

function numbers(pair: RulePair): string {
  const list = [pair.primary.number, pair.twin?.number].filter((n): n is number => n !== null && n !== undefined);
  return list.length ? list.join(" · ") : "–";
}
