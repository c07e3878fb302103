// The rules of the Processes & Services page: filters, sorts, display texts and the questions
// asked before a signal or a service action.
import type { ListeningPort, ProcessInfo, ProcessSignal, ServiceAction, ServiceInfo } from "../../api/processes";

export const MAX_PROCESS_ROWS = 300;
export const MAX_FOLLOWED_LINES = 3000;

export type Tab = "processes" | "services" | "ports" | "pm2";

export function runningTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

const stateTexts: Record<string, string> = {
  R: "Running",
  S: "Sleeping",
  I: "Idle",
  D: "Waiting (I/O)",
  Z: "Zombie",
  T: "Paused",
  t: "Traced",
  X: "Dead",
};

export function stateText(stat: string): string {
  return stateTexts[stat.charAt(0)] ?? stat;
}

export function cpuText(cpu: number): string {
  return `${cpu.toFixed(1)}%`;
}

export function cpuLook(cpu: number): "bad" | "warn" | null {
  return cpu >= 80 ? "bad" : cpu >= 40 ? "warn" : null;
}

export function isPaused(p: ProcessInfo): boolean {
  return p.stat.startsWith("T");
}

export function filterProcesses(procs: readonly ProcessInfo[], filter: string, hideKernel: boolean): ProcessInfo[] {
  const q = filter.trim().toLowerCase();
  return procs.filter((p) => {
    if (hideKernel && p.isKernelThread) return false;
    if (!q) return true;
    return String(p.pid) === q || p.user.toLowerCase().includes(q) || p.name.toLowerCase().includes(q) || p.args.toLowerCase().includes(q);
  });
}

export type ProcessSortKey = "cpu" | "mem" | "pid" | "user" | "name";
export interface Sort<K extends string> {
  key: K;
  desc: boolean;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function sortProcesses(procs: readonly ProcessInfo[], sort: Sort<ProcessSortKey>): ProcessInfo[] {
  const compare = (a: ProcessInfo, b: ProcessInfo): number => {
    switch (sort.key) {
      case "cpu":
        return a.cpu - b.cpu;
      case "mem":
        return a.rssKb - b.rssKb;
      case "pid":
        return a.pid - b.pid;
      case "user":
        return collator.compare(a.user, b.user);
      case "name":
        return collator.compare(a.name, b.name);
    }
  };
  return [...procs].sort((a, b) => {
    const c = compare(a, b);
    if (c !== 0) return sort.desc ? -c : c;
    return a.pid - b.pid;
  });
}

// Clicking a header: the current key turns round; another starts in its natural direction.
export function nextProcessSort(current: Sort<ProcessSortKey>, key: ProcessSortKey): Sort<ProcessSortKey> {
  if (current.key === key) return { key, desc: !current.desc };
  return { key, desc: key === "cpu" || key === "mem" };
}

export function processSummary(count: number, threadTotal: number, load: readonly string[], cpuCount: number): string {
  return `${count} processes, ${threadTotal} threads · load ${load.join(" ")} · ${cpuCount} CPUs`;
}

export function moreRowsText(count: number): string | null {
  return count > MAX_PROCESS_ROWS ? `Showing the first ${MAX_PROCESS_ROWS} of ${count}. Filter to narrow the list.` : null;
}

// What the user is asked before a signal: none, one or two dialogs.
export interface SignalStep {
  title: string;
  message: string;
  button: string;
  danger: boolean;
}

const signalLabels: Record<ProcessSignal, string> = {
  TERM: "Stop gracefully",
  KILL: "Force kill",
  STOP: "Pause",
  CONT: "Resume",
};

export function signalLabel(signal: ProcessSignal): string {
  return signalLabels[signal];
}

export function processLabel(p: ProcessInfo): string {
  return `${p.name} (PID ${p.pid}, user ${p.user})`;
}

function signalQuestion(signal: ProcessSignal, label: string): string {
  switch (signal) {
    case "TERM":
      return `Ask ${label} to shut down cleanly (SIGTERM)? Unsaved work in that process may be lost.`;
    case "KILL":
      return `Force kill ${label} (SIGKILL)? It is ended immediately with no chance to clean up or save data.`;
    case "STOP":
      return `Pause ${label} (SIGSTOP)? It stays frozen until you resume it.`;
    case "CONT":
      return `Resume ${label} (SIGCONT)?`;
  }
}

export function protectedReason(p: ProcessInfo): string {
  if (p.pid === 1) return `PID 1 is the init system (${p.name}). Signalling it can stop or freeze the whole server.`;
  if (p.name === "sshd" && p.ppid === 1)
    return "This is the SSH server. If it stops, nobody can log in again, including Quarn, until someone fixes it from the provider's console.";
  return `This process carries your current SSH session (${p.name}, PID ${p.pid}). Signalling it will cut Quarn's connection to the server and can lock you out.`;
}

export function signalSteps(p: ProcessInfo, signal: ProcessSignal, protectedPids: readonly number[], login: string): SignalStep[] {
  const label = signalLabel(signal);
  const other = p.user !== login ? " This process belongs to another user, so the signal is sent with root privileges." : "";
  const question = signalQuestion(signal, processLabel(p)) + other;
  if (protectedPids.includes(p.pid) && signal !== "CONT") {
    const reason = protectedReason(p);
    return [
      { title: "Protected process", message: `${reason}\n\n${question}`, button: "Continue", danger: true },
      {
        title: `Send ${signal} to ${p.name} anyway?`,
        message: `Last check: ${reason}\n\nOnly continue if you have another way into this server.`,
        button: `Yes, send ${signal}`,
        danger: true,
      },
    ];
  }
  return [{ title: `${label}: ${p.name}`, message: question, button: label, danger: signal === "TERM" || signal === "KILL" }];
}

export function signalNoticeKind(level: string): "error" | "ok" | "info" {
  return level === "error" ? "error" : level === "success" ? "ok" : "info";
}

// Services.

export type ServiceFilter = "all" | "running" | "failed" | "enabled";

export const isRunning = (s: ServiceInfo) => s.active === "active" && s.sub === "running";
export const isFailed = (s: ServiceInfo) => s.active === "failed";
export const isUp = (s: ServiceInfo) => s.active === "active" || s.active === "activating" || s.active === "reloading";
export const isEnabled = (s: ServiceInfo) => s.enabled === "enabled" || s.enabled === "enabled-runtime";
export const isSwitchable = (s: ServiceInfo) => isEnabled(s) || s.enabled === "disabled" || s.enabled === "indirect";

const stateTests: Record<ServiceFilter, (s: ServiceInfo) => boolean> = {
  all: () => true,
  running: isRunning,
  failed: isFailed,
  enabled: isEnabled,
};

export function filterServices(services: readonly ServiceInfo[], state: ServiceFilter, filter: string): ServiceInfo[] {
  const q = filter.toLowerCase();
  return services.filter((s) => stateTests[state](s) && (s.unit.toLowerCase().includes(q) || s.description.toLowerCase().includes(q)));
}

export function serviceCounts(services: readonly ServiceInfo[], filter: string): Record<ServiceFilter, number> {
  return {
    all: filterServices(services, "all", filter).length,
    running: filterServices(services, "running", filter).length,
    failed: filterServices(services, "failed", filter).length,
    enabled: filterServices(services, "enabled", filter).length,
  };
}

export function serviceStateText(active: string, sub: string): string {
  return sub && sub !== active ? `${active} (${sub})` : active;
}

export function unitName(unit: string): string {
  return unit.endsWith(".service") ? unit.slice(0, -".service".length) : unit;
}

const networkUnits = ["networking", "network", "NetworkManager", "systemd-networkd", "systemd-resolved", "wpa_supplicant", "dhcpcd", "netplan-ovs-cleanup"];

export function lockoutWarning(unit: string): string | null {
  const name = unitName(unit);
  if (name === "ssh" || name === "sshd" || name.startsWith("ssh@") || name.startsWith("sshd@"))
    return "This is the SSH server, the only way Quarn (and you) reach this machine. If it does not come back you are locked out and will need the provider's console.";
  if (networkUnits.includes(name))
    return "This service manages the network. Stopping it can take the server offline and lock you out until someone uses the provider's console.";
  if (name.startsWith("systemd-") || name === "dbus" || name === "dbus-broker" || name.startsWith("user@"))
    return "This is a core system service. Stopping it can break logins, logging or other services and may require a reboot from the provider's console.";
  return null;
}

const actionLabels: Record<ServiceAction, string> = {
  start: "Start",
  stop: "Stop",
  restart: "Restart",
  reload: "Reload",
  enable: "Enable",
  disable: "Disable",
};

export function actionLabel(action: ServiceAction): string {
  return actionLabels[action];
}

// The confirmation of a service action; none for the actions that run at once.
export function serviceConfirmation(action: ServiceAction, unit: string, name: string): SignalStep | null {
  let question: string;
  if (action === "stop") question = `Stop ${name}? Anything it provides becomes unavailable until it is started again.`;
  else if (action === "restart") question = `Restart ${name}? It is briefly unavailable while it restarts, and open connections to it are dropped.`;
  else if (action === "disable") question = `Disable ${name}? It will no longer start automatically when the server boots. It keeps running for now.`;
  else return null;
  const label = actionLabel(action);
  const warning = lockoutWarning(unit);
  if (warning) return { title: `${label} ${name}: lockout risk`, message: `${warning}\n\n${question}`, button: `${label} anyway`, danger: true };
  return { title: `${label} ${name}`, message: question, button: label, danger: action === "stop" || action === "disable" };
}

// A failed action is the command's error, not an outcome.
export function actionNotice(outcome: { message: string; active: string }): string {
  return outcome.active ? `${outcome.message} (${outcome.active})` : outcome.message;
}

export function appendLines(lines: readonly string[], more: readonly string[]): string[] {
  return [...lines, ...more].slice(-MAX_FOLLOWED_LINES);
}

// Listening ports.

export function filterPorts(ports: readonly ListeningPort[], filter: string): ListeningPort[] {
  const q = filter.trim().toLowerCase();
  if (!q) return [...ports];
  return ports.filter(
    (p) =>
      String(p.port) === q ||
      p.address.toLowerCase().includes(q) ||
      p.proto.includes(q) ||
      p.unit.toLowerCase().includes(q) ||
      p.owners.some((o) => o.name.toLowerCase().includes(q) || String(o.pid) === q),
  );
}

export type PortSortKey = "port" | "proto" | "address" | "process";

export function sortPorts(ports: readonly ListeningPort[], sort: Sort<PortSortKey>): ListeningPort[] {
  const byPort = (a: ListeningPort, b: ListeningPort) => a.port - b.port;
  const compare = (a: ListeningPort, b: ListeningPort): number => {
    switch (sort.key) {
      case "port":
        return byPort(a, b) || a.id.localeCompare(b.id);
      case "proto":
        return a.proto.localeCompare(b.proto) || byPort(a, b);
      case "address":
        return a.address.localeCompare(b.address) || byPort(a, b);
      case "process":
        return (a.owners[0]?.name ?? "").localeCompare(b.owners[0]?.name ?? "") || byPort(a, b);
    }
  };
  return [...ports].sort((a, b) => (sort.desc ? -compare(a, b) : compare(a, b)));
}

export function nextPortSort(current: Sort<PortSortKey>, key: PortSortKey): Sort<PortSortKey> {
  return current.key === key ? { key, desc: !current.desc } : { key, desc: false };
}

export function copiedAddress(p: ListeningPort): string {
  return p.address.includes(":") ? `[${p.address}]:${p.port}` : `${p.address}:${p.port}`;
}

export function protoText(p: ListeningPort): string {
  return p.proto.toUpperCase() + (p.ipv6 ? " (IPv6)" : "");
}

export function portsSummary(ports: readonly ListeningPort[]): string {
  return `${ports.length} listening sockets, ${ports.filter((p) => p.exposure === "everywhere").length} reachable on all interfaces`;
}

// The first tab: a focus request for this server, else the sub-page hint, else Processes.
export function firstTab(focus: { serverId: string; tab: Tab } | null, serverId: string, devTab: string | null): Tab {
  if (focus && focus.serverId === serverId) return focus.tab;
  const hinted = (devTab ?? "").split("/")[0];
  if (hinted === "services" || hinted === "ports" || hinted === "pm2") return hinted;
  return "processes";
}

export function hintedUnit(devTab: string | null): string | null {
  if (!devTab || !devTab.startsWith("services/")) return null;
  const unit = devTab.slice("services/".length);
  return unit || null;
}
