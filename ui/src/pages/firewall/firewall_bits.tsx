// Small pieces both firewall views show: the action badge, the direction word and the SSH access
// line.
import type { RuleAction, RuleDirection } from "../../api/firewall";
import { Icon } from "../../frame/icons";

export function ActionBadge({ action }: { action: RuleAction }) {
  const tone = action === "allow" ? "fw-ok" : action === "limit" ? "fw-warn-text" : "fw-bad-text";
  return <span className={`pill fw-action ${tone}`}>{action.toUpperCase()}</span>;
}

export function directionWord(direction: RuleDirection): string {
  return direction === "in" ? "IN" : direction === "out" ? "OUT" : "FWD";
}

export function sshAccessText(allowed: boolean, active: boolean, port: number, clientIp: string | null): string {
  const from = clientIp ? ` from ${clientIp}` : "";
  if (allowed) return `Your SSH access (TCP ${port}${from}) is allowed by the saved rules.`;
  if (active)
    return `The saved rules do not clearly allow your SSH access (TCP ${port}${from}). Changes that could cut it off are blocked or rolled back.`;
  return `No saved rule allows your SSH access (TCP ${port}${from}). Enabling the firewall is blocked until one exists.`;
}

export function SshAccessLine(props: { allowed: boolean; active: boolean; port: number; clientIp: string | null }) {
  return (
    <div className={props.allowed ? "row small fw-ssh fw-ok" : "row small fw-ssh fw-warn-text"}>
      <Icon name={props.allowed ? "check" : "warning"} size={14} />
      <span>{sshAccessText(props.allowed, props.active, props.port, props.clientIp)}</span>
    </div>
  );
}
