// What the Web server page shows, worked out from the detection record and the site list: engine
// facts, port conflicts, the site filter, certificate days, log sources and result texts.
import type { ApplyResult, EngineStatus, ListedSite, ListeningPort, PackageFamily, ServiceAction, SiteKind, WebDetection, WebEngine } from "../../api/webservers";

export const ENGINES: readonly WebEngine[] = ["nginx", "apache", "caddy", "ols"];

const TITLES: Record<WebEngine, string> = { nginx: "Nginx", apache: "Apache", caddy: "Caddy", ols: "OpenLiteSpeed" };

export function engineTitle(engine: WebEngine): string {
  return TITLES[engine];
}

export const INSTALL_DESCRIPTIONS: Record<WebEngine, string> = {
  nginx: "Fast event-driven web server and reverse proxy",
  apache: "The classic, module-rich HTTP server",
  caddy: "Automatic HTTPS, simple Caddyfile (official repository)",
  ols: "Event-driven server with built-in cache (official repository)",
};

export function defaultPort(engine: WebEngine): number {
  return engine === "ols" ? 8088 : 80;
}

const redHat = (family: PackageFamily) => family === "dnf" || family === "yum";

export function mainConfigFile(engine: WebEngine, family: PackageFamily): string {
  switch (engine) {
    case "nginx":
      return "/etc/nginx/nginx.conf";
    case "apache":
      return redHat(family) ? "/etc/httpd/conf/httpd.conf" : family === "apk" ? "/etc/apache2/httpd.conf" : "/etc/apache2/apache2.conf";
    case "caddy":
      return "/etc/caddy/Caddyfile";
    case "ols":
      return "/usr/local/lsws/conf/httpd_config.conf";
  }
}

// The engine's default access and error log files; none for Caddy, which logs to its journal.
export function engineLogFiles(engine: WebEngine, family: PackageFamily): { access: string; error: string } | null {
  switch (engine) {
    case "nginx":
      return { access: "/var/log/nginx/access.log", error: "/var/log/nginx/error.log" };
    case "apache":
      return redHat(family)
        ? { access: "/var/log/httpd/access_log", error: "/var/log/httpd/error_log" }
        : { access: "/var/log/apache2/access.log", error: "/var/log/apache2/error.log" };
    case "caddy":
      return null;
    case "ols":
      return { access: "/usr/local/lsws/logs/access.log", error: "/usr/local/lsws/logs/error.log" };
  }
}

// The file name the editor picks its colours from.
export function editorHint(engine: WebEngine): string {
  return engine === "caddy" ? "Caddyfile.conf" : engine === "nginx" ? "nginx.conf" : "httpd.conf";
}

export const isRunning = (s: EngineStatus) => s.active === "active";
export const startsOnBoot = (s: EngineStatus) => s.enabled === "enabled" || s.enabled === "alias" || s.enabled === "static";

export function installedEngines(d: WebDetection): EngineStatus[] {
  return ENGINES.map((e) => d.engines[e]).filter((s): s is EngineStatus => s?.installed === true);
}

export function missingEngines(d: WebDetection): WebEngine[] {
  return ENGINES.filter((e) => d.engines[e]?.installed !== true);
}

// Whatever else listens on the engine's default port (a process no engine owns counts).
export function portConflict(d: WebDetection, engine: WebEngine): ListeningPort | null {
  return d.ports.find((p) => p.port === defaultPort(engine) && p.engine !== engine) ?? null;
}

export function holderText(p: ListeningPort): string {
  return p.process === "" ? "another process" : `${p.process} (pid ${p.pid})`;
}

export function holderName(p: ListeningPort): string {
  return p.process === "" ? "another process" : p.process;
}

const WORDS: Record<ServiceAction, string> = {
  start: "started",
  stop: "stopped",
  restart: "restarted",
  reload: "reloaded",
  enable: "enabled on boot",
  disable: "disabled on boot",
};

export function actionWord(action: ServiceAction): string {
  return WORDS[action];
}

export function actionLabel(action: ServiceAction, engine: WebEngine): string {
  return `${action[0].toUpperCase()}${action.slice(1)} ${engineTitle(engine)}`;
}

const WEB_PORTS = new Set([80, 443, 8080, 8088, 8443, 7080]);

// The port records the page lists: those of an engine, and anything on a usual web port.
export function webPortRows(d: WebDetection): ListeningPort[] {
  return d.ports.filter((p) => p.engine !== null || WEB_PORTS.has(p.port));
}

export function enginePorts(d: WebDetection, engine: WebEngine): number[] {
  return d.ports.filter((p) => p.engine === engine).map((p) => p.port);
}

export interface Question {
  title: string;
  message: string;
  confirmLabel: string;
  danger: boolean;
}

// What a service action asks before it runs; null runs at once. A start onto a port another
// engine holds offers the take-over instead (`takeOver` names the engine to stop).
export function serviceQuestion(
  d: WebDetection,
  engine: WebEngine,
  action: ServiceAction,
): (Question & { takeOver: WebEngine | null }) | null {
  const title = engineTitle(engine);
  const plain = (q: Question) => ({ ...q, takeOver: null });
  switch (action) {
    case "stop":
      return plain({ title: `Stop ${title}?`, message: `Every site served by ${title} goes offline until the service is started again.`, confirmLabel: "Stop", danger: true });
    case "disable":
      return plain({
        title: `Disable ${title} on boot?`,
        message: `${title} keeps running now, but it will not start automatically after the next reboot.`,
        confirmLabel: "Disable",
        danger: true,
      });
    case "restart":
      return plain({
        title: `Restart ${title}?`,
        message: "Open connections are dropped for a moment. The configuration is tested first; a failing test cancels the restart.",
        confirmLabel: "Restart",
        danger: false,
      });
    case "start": {
      const conflict = portConflict(d, engine);
      if (!conflict) return null;
      const holder = conflict.engine;
      if (holder !== null && d.engines[holder]?.installed) {
        const other = engineTitle(holder);
        return {
          title: `Port ${conflict.port} is in use`,
          message: `${other} is listening on port ${conflict.port}, so ${title} cannot bind it with its default configuration. Stop ${other} and start ${title} instead? Sites served by ${other} go offline.`,
          confirmLabel: `Stop ${other}, start ${title}`,
          danger: true,
          takeOver: holder,
        };
      }
      return plain({
        title: `Port ${conflict.port} is in use`,
        message: `Port ${conflict.port} is held by ${holderText(conflict)}. Starting ${title} will fail unless its configuration listens on a different port. Try anyway?`,
        confirmLabel: "Start anyway",
        danger: false,
      });
    }
    default:
      return null;
  }
}

export function installQuestion(d: WebDetection, engine: WebEngine): Question | null {
  const conflict = portConflict(d, engine);
  if (!conflict) return null;
  const title = engineTitle(engine);
  const holder = holderName(conflict);
  return {
    title: `Install ${title}?`,
    message: `Port ${conflict.port} is already in use by ${holder}. ${title} will be installed, but it will not be started or enabled on boot, so ${holder} keeps serving. You can switch over afterwards.`,
    confirmLabel: "Install",
    danger: false,
  };
}

export function uninstallQuestion(s: EngineStatus): Question {
  const title = engineTitle(s.engine);
  const what = s.package !== "" ? `the ${s.engine} packages` : "its package";
  return {
    title: `Uninstall ${title}?`,
    message: `Stops the ${s.service} service and removes ${what} (installed ones only). Every site served by ${title} goes offline. Configuration and site files are kept.`,
    confirmLabel: "Uninstall",
    danger: true,
  };
}

export function updateQuestion(s: EngineStatus): Question {
  return {
    title: `Update ${engineTitle(s.engine)} to ${s.candidateVersion}?`,
    message: `Upgrades the package ${s.package} from ${s.installedVersion} to ${s.candidateVersion} with the system package manager. Only this web server's packages are touched; the service is restarted by the package.`,
    confirmLabel: "Update",
    danger: false,
  };
}

export function lastTestSummary(s: EngineStatus): string {
  return s.testExit === 0 ? "The last configuration test passed." : `The last configuration test failed (exit ${s.testExit}).`;
}

// The answer to a site change: a notice when it worked, else what the failure dialog shows.
export type Finish = { ok: true; notice: string } | { ok: false; title: string; summary: string; text: string };

export function finishOf(result: ApplyResult, title: string, message: string): Finish {
  if (result.succeeded)
    return { ok: true, notice: result.reload === "skipped" ? `${message}. The service is not running, so nothing was reloaded.` : message };
  return { ok: false, title: `${title} failed`, summary: result.summary, text: result.output || "(no output)" };
}

// --- Sites ---

export function kindLabel(kind: SiteKind): string {
  return kind === "static" ? "Static" : kind === "php" ? "PHP" : kind === "proxy" ? "Proxy" : "";
}

export function filterSites(sites: ListedSite[], engine: WebEngine | null, search: string): ListedSite[] {
  const needle = search.trim().toLowerCase();
  return sites.filter(
    (s) =>
      (engine === null || s.engine === engine) &&
      (needle === "" ||
        s.name.toLowerCase().includes(needle) ||
        s.domains.some((d) => d.toLowerCase().includes(needle)) ||
        s.target.toLowerCase().includes(needle)),
  );
}

export type Tone = "good" | "warn" | "bad" | "muted";

export interface HttpsBadge {
  text: string;
  tone: Tone;
  // The certificate's end, seconds since the epoch, when known.
  until: number | null;
}

export function daysLeft(until: number, nowMs: number): number {
  return Math.floor((until * 1000 - nowMs) / 86_400_000);
}

export function httpsBadge(site: ListedSite, certDates: Record<string, number>, nowMs: number): HttpsBadge {
  if (!site.tls) return { text: "no", tone: "muted", until: null };
  const until = site.certKey !== null && Object.hasOwn(certDates, site.certKey) ? certDates[site.certKey] : null;
  if (until === null) return { text: "HTTPS", tone: "good", until: null };
  const days = daysLeft(until, nowMs);
  if (days < 0) return { text: "expired", tone: "bad", until };
  return { text: `${days} days`, tone: days < 14 ? "warn" : "good", until };
}

// The site's log the Logs tab opens on, as a log source; null when it names none.
export function siteLogSource(site: ListedSite): string | null {
  const path = site.errorLog ?? site.accessLog;
  return path ? `f:${path}` : null;
}

export const canToggle = (s: ListedSite) => s.engine === "caddy" || ((s.engine === "nginx" || s.engine === "apache") && (s.group === "available" || s.group === "conf.d"));
export const canCertify = (s: ListedSite) => (s.engine === "nginx" || s.engine === "apache") && s.certbotDomains.length > 0;

export function siteTitle(s: ListedSite): string {
  return s.domains[0] ?? s.name;
}

export function editorTitle(s: ListedSite): string {
  return s.engine === "caddy" ? `Caddyfile (${s.name})` : s.name;
}

export function disableQuestion(s: ListedSite): Question {
  return {
    title: `Disable ${s.name}?`,
    message: `The site stops being served by ${engineTitle(s.engine)} after the reload. Its configuration and files are kept, and it can be enabled again.`,
    confirmLabel: "Disable",
    danger: true,
  };
}

export function deleteQuestion(s: ListedSite): Question {
  const what =
    s.engine === "caddy"
      ? `the site block "${s.name}" from ${s.path}`
      : s.engine === "ols"
        ? `the virtual host ${s.name} and its domains from httpd_config.conf, and its folder,`
        : `the configuration file ${s.path}`;
  const where = s.root !== "" ? ` in ${s.root}` : "";
  return {
    title: `Delete ${s.name}?`,
    message: `Removes ${what} and reloads ${engineTitle(s.engine)}. A backup copy is stored in /var/backups/quarn/webserver. The site's files${where} are not touched.`,
    confirmLabel: "Delete",
    danger: true,
  };
}

// --- Logs ---

export interface LogChoice {
  group: string;
  label: string;
  // "f:" and a path, or "j:" and a unit.
  source: string;
}

export function logChoices(d: WebDetection, sites: ListedSite[]): LogChoice[] {
  const out: LogChoice[] = [];
  for (const s of installedEngines(d)) {
    const group = engineTitle(s.engine);
    const files = engineLogFiles(s.engine, d.family);
    if (files) {
      out.push({ group, label: `Access log (${files.access})`, source: `f:${files.access}` });
      out.push({ group, label: `Error log (${files.error})`, source: `f:${files.error}` });
    }
    if (s.service !== "") out.push({ group, label: `Service journal (${s.service})`, source: `j:${s.service}` });
  }
  for (const site of sites)
    for (const [kind, path] of [
      ["access", site.accessLog],
      ["error", site.errorLog],
    ] as const) {
      if (!path || out.some((c) => c.source === `f:${path}`)) continue;
      out.push({ group: "Sites", label: `${site.name} ${kind} (${path})`, source: `f:${path}` });
    }
  return out;
}

// The Logs button of an engine card: its error log, or its journal when it writes no files.
export function engineLogSource(s: EngineStatus, family: PackageFamily): string {
  const files = engineLogFiles(s.engine, family);
  return files ? `f:${files.error}` : `j:${s.service}`;
}

export function sourceArgs(source: string): { path: string | null; unit: string | null } {
  if (source.startsWith("f:")) return { path: source.slice(2), unit: null };
  if (source.startsWith("j:")) return { path: null, unit: source.slice(2) };
  return { path: null, unit: null };
}

export const MAX_VIEW_LINES = 5000;

export function keepLast(lines: string[], more: string[], max = MAX_VIEW_LINES): string[] {
  const all = more.length === 0 ? lines : lines.concat(more);
  return all.length > max ? all.slice(all.length - max) : all;
}

export function filterLines(lines: string[], filter: string): string[] {
  const needle = filter.toLowerCase();
  return needle === "" ? lines : lines.filter((l) => l.toLowerCase().includes(needle));
}

// The error a log stream's exit shows; null for a normal end or a stop.
// tail's own words when the login may not read the file: the page says what it takes instead.
export function unreadableLog(lines: readonly string[], advice: string): string | null {
  const denied = lines.find((l) => /^tail: cannot open '.*' for reading: Permission denied$/.test(l.trim()));
  if (denied === undefined) return null;
  const path = /'(.*)'/.exec(denied)![1];
  return `Reading ${path} needs sudo. ${advice}`;
}

export function exitError(status: number | null, lines: string[]): string | null {
  if (status === 0 || status === -2) return null;
  if (lines.length > 0) return lines.slice(-3).join("\n");
  return `The log command exited with status ${status ?? -1}`;
}

// --- Add a site ---

export function siteNameFromDomains(domains: string[]): string {
  let name = domains[0] ?? "site";
  name = name.replaceAll("*.", "wildcard.").replaceAll("http://", "").replaceAll("https://", "");
  name = name.replace(/[^\p{L}\p{N}.-]/gu, "_");
  return name === "" || name === "_" ? "site" : name;
}

export function splitDomains(text: string): string[] {
  return text.split(/[\s,]+/).filter((d) => d !== "");
}

export function preselectEngine(d: WebDetection, wanted: WebEngine | null): WebEngine {
  const installed = installedEngines(d).map((s) => s.engine);
  if (wanted !== null && installed.includes(wanted)) return wanted;
  return installed[0] ?? "nginx";
}
