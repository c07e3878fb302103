// The rows of the Quick actions page and of the overview's "Security and health" card, drawn from
// the server's maintenance state, the update listing, the cleanup scan and the public address.
import type { CleanupScan, QuickState, UpdatesInfo } from "../../api/quick";
import { formatSize } from "../../state/server_facts";

export type Tone = "good" | "warning" | "error" | "muted" | "accent" | "plain";

export interface RowView {
  value: string;
  tone: Tone;
  subtitle?: string;
  button?: string;
}

export const LOADING = "Loading…";
export const UNKNOWN = "Unknown";
export const NEEDS_SUDO = "Needs sudo to read";

export function missing(state: QuickState | null): string {
  return state ? UNKNOWN : LOADING;
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return n === 1 ? one : many;
}

// "{d}d {h}h" from a day, "{h}h {m}m" from an hour, else "{m}m".
export function uptimeText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

// "{m} min ago" (at least 1) under an hour, "{h} h ago" under a day, else "{d} d ago".
export function ageText(checked: number, now: number): string {
  const seconds = Math.max(0, now - checked);
  if (seconds < 3600) return `${Math.max(1, Math.round(seconds / 60))} min ago`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h ago`;
  return `${Math.round(seconds / 86400)} d ago`;
}

export function localDateTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

function sshMissing(state: QuickState | null, canSudo: boolean): string {
  if (!state) return LOADING;
  return canSudo ? UNKNOWN : NEEDS_SUDO;
}

export function sshPortRow(state: QuickState | null, canSudo: boolean): RowView {
  const sshd = state?.sshd;
  return {
    value: sshd ? sshd.ports.join(", ") : sshMissing(state, canSudo),
    tone: sshd ? "plain" : "muted",
    subtitle: !state ? "" : state.sshSocketActivated ? "systemd socket activation" : "sshd service",
    button: "Change",
  };
}

export function rootLoginText(rootLogin: string): string {
  switch (rootLogin) {
    case "yes":
      return "Root login allowed";
    case "no":
      return "Root login blocked";
    case "prohibit-password":
      return "Root login with a key only";
    default:
      return `Root login: ${rootLogin}`;
  }
}

export function sshLoginRow(state: QuickState | null, canSudo: boolean): RowView {
  const sshd = state?.sshd;
  if (!sshd) return { value: sshMissing(state, canSudo), tone: "muted", button: "Change" };
  return {
    value: sshd.passwordLoginAllowed ? "Password login allowed" : "Keys only",
    tone: sshd.passwordLoginAllowed ? "warning" : "good",
    subtitle: rootLoginText(sshd.rootLogin),
    button: "Change",
  };
}

export function fail2banRow(state: QuickState | null): RowView {
  if (!state) return { value: LOADING, tone: "muted", button: "Manage" };
  const f = state.fail2ban;
  if (!f.installed) return { value: "Not installed", tone: "warning", subtitle: "Blocks IPs after repeated failed logins", button: "Install…" };
  if (!f.active) return { value: "Stopped", tone: "warning", subtitle: "Installed but not running", button: "Manage" };
  let subtitle = f.banned === null ? "Ban count needs sudo" : `${f.banned} ${plural(f.banned, "IP")} banned`;
  if (f.jails.length > 0) subtitle += ` · jails: ${f.jails.join(", ")}`;
  return { value: "Active", tone: "good", subtitle, button: "Manage" };
}

export function dockerRow(state: QuickState | null): RowView {
  if (!state) return { value: LOADING, tone: "muted", button: "Install…" };
  const entry = state.services["docker"];
  const installed = state.hasDocker || entry !== undefined;
  if (!installed) return { value: "Not installed", tone: "muted", subtitle: "Install it from the Docker page", button: "Install…" };
  const subtitle = "Containers, images and volumes";
  if (entry === undefined) return { value: "Installed", tone: "plain", subtitle, button: "Open" };
  return entry === "active"
    ? { value: "Running", tone: "good", subtitle, button: "Open" }
    : { value: "Stopped", tone: "warning", subtitle, button: "Open" };
}

export function cleanupRow(scan: CleanupScan | null, error: string | null, lastFreed: number | null): RowView {
  if (scan) {
    const estimate = scan.estimate ?? 0;
    return {
      value: estimate > 0 ? `About ${formatSize(estimate)} reclaimable` : "Nothing to clean",
      tone: estimate > 0 ? "accent" : "good",
      subtitle: lastFreed !== null ? `Last cleanup freed ${formatSize(lastFreed)}` : "Package cache, unused packages, old logs, temp files",
      button: "Scan…",
    };
  }
  if (error) return { value: "Scan failed", tone: "error", subtitle: error, button: "Scan…" };
  return { value: "Scanning…", tone: "muted", subtitle: "Shows sizes before deleting anything", button: "Scan…" };
}

export function updatesRow(info: UpdatesInfo | null, error: string | null, now: number): RowView {
  if (!info) {
    if (error) return { value: "Check failed", tone: "error", subtitle: error, button: "Review" };
    return { value: "Checking…", tone: "muted", button: "Review" };
  }
  if (!info.manager || info.manager === "none") return { value: "Not supported", tone: "muted", subtitle: "No known package manager", button: "Review" };
  const n = info.packages.length;
  const parts: string[] = [];
  if (n > 0) parts.push(`${info.securityCount} security`);
  if (info.checked !== null) parts.push(`index updated ${ageText(info.checked, now)}`);
  return {
    value: n === 0 ? "Up to date" : `${n} pending`,
    tone: n === 0 ? "good" : info.securityCount > 0 ? "warning" : "plain",
    subtitle: parts.join(" · "),
    button: "Review",
  };
}

export function autoUpdatesTool(manager: string): string {
  return manager === "apt" ? "unattended-upgrades" : "dnf-automatic";
}

export function autoUpdatesRow(state: QuickState | null): RowView {
  if (!state) return { value: LOADING, tone: "muted" };
  const auto = state.autoUpdates;
  if (!auto) return { value: "Not available", tone: "muted", subtitle: "Supported with apt and dnf" };
  const tool = autoUpdatesTool(auto.manager);
  return {
    value: auto.enabled ? "On" : "Off",
    tone: auto.enabled ? "good" : "warning",
    subtitle: auto.enabled ? `Installed daily by ${tool}` : auto.installed ? `${tool} is installed but switched off` : `${tool} is not installed`,
    button: auto.enabled ? "Turn off" : "Turn on",
  };
}

export function powerRow(state: QuickState | null, rebootWatch: string | null): RowView {
  const button = "Reboot…";
  if (rebootWatch) return { value: rebootWatch, tone: "warning", button };
  if (!state) return { value: LOADING, tone: "muted", button };
  if (state.scheduledAt !== null)
    return { value: `${state.scheduledMode === "reboot" ? "Reboot" : "Power off"} scheduled`, tone: "warning", subtitle: localDateTime(state.scheduledAt), button };
  if (state.rebootRequired)
    return { value: "Restart required", tone: "warning", subtitle: state.rebootPackages ? `Needed by ${state.rebootPackages}` : "Installed updates need a reboot", button };
  return { value: "Running", tone: "good", subtitle: `Up ${uptimeText(state.uptime ?? 0)}`, button };
}

export function swapRow(state: QuickState | null): RowView {
  if (!state) return { value: LOADING, tone: "muted", button: "Configure" };
  const total = state.swaps.reduce((sum, s) => sum + (s.size ?? 0), 0);
  const types = [...new Set(state.swaps.map((s) => s.type))].sort();
  return {
    value: state.swaps.length === 0 ? "No swap" : formatSize(total),
    tone: state.swaps.length === 0 ? "muted" : "plain",
    subtitle: `Swappiness ${state.swappiness}${types.length ? ` · ${types.join(" + ")}` : ""}`,
    button: "Configure",
  };
}

export function hostnameRow(state: QuickState | null): RowView {
  return { value: state?.hostname || missing(state), tone: state?.hostname ? "accent" : "muted", subtitle: "Shown in prompts and logs", button: "Rename" };
}

export function ntpText(state: QuickState): string {
  if (state.ntpEnabled === true) return state.ntpSynced ? "Clock synced with NTP" : "NTP on, not synced yet";
  if (state.ntpEnabled === false) return state.ntpSynced ? "NTP service off (clock reported as synced)" : "NTP sync off";
  return "NTP state unknown";
}

export function timezoneRow(state: QuickState | null): RowView {
  return { value: state?.timezone || missing(state), tone: state?.timezone ? "plain" : "muted", subtitle: state ? ntpText(state) : undefined, button: "Change" };
}

export function publicIpRow(state: QuickState | null, address: string | null): RowView {
  const subtitle = state && state.privateIps.length ? `Private: ${state.privateIps.join(", ")}` : undefined;
  if (address) return { value: address, tone: "accent", subtitle, button: "Copy" };
  return { value: state ? "Could not be determined" : LOADING, tone: "muted", subtitle, button: "Retry" };
}

export const reportRow: RowView = {
  value: "Text file",
  tone: "plain",
  subtitle: "System, disks, memory, top processes, failed units",
  button: "Download…",
};

// The overview's banner: a scheduled shutdown, else a needed restart.
export function powerBanner(state: QuickState | null, rebootWatch: string | null): { text: string; button: string } | null {
  if (!state || rebootWatch) return null;
  if (state.scheduledAt !== null) {
    const when = new Date(state.scheduledAt * 1000).toLocaleString(undefined, { weekday: "long", hour: "2-digit", minute: "2-digit" });
    return { text: `${state.scheduledMode === "reboot" ? "A restart" : "A shutdown"} is scheduled for ${when}.`, button: "Change…" };
  }
  if (state.rebootRequired)
    return { text: `The server needs a restart${state.rebootPackages ? ` for ${state.rebootPackages}` : " to finish installing updates"}.`, button: "Restart…" };
  return null;
}

// The report's proposed file name: host name (or server name), "-report-", UTC year-month-day-hourminute.
export function reportFileName(hostname: string, serverName: string, now: Date): string {
  const stamp = now.toISOString().slice(0, 16).replace("T", "-").replace(":", "");
  return `${hostname || serverName}-report-${stamp}.txt`;
}

// The bytes freed, from the task's last "QUARN_FREED|" line; 0 when not a number or negative.
export function freedBytes(lines: string[]): number | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    if (!lines[i].startsWith("QUARN_FREED|")) continue;
    const n = Number(lines[i].slice("QUARN_FREED|".length).trim());
    return Number.isFinite(n) && n > 0 ? n : 0;
  }
  return null;
}
