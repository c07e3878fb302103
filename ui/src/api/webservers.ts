// Wrappers of the web-server commands and the records they answer.
import { Channel, invoke } from "../ipc";

export type WebEngine = "nginx" | "apache" | "caddy" | "ols";
export type PackageFamily = "apt-get" | "dnf" | "yum" | "apk" | "none";
export type ServiceAction = "start" | "stop" | "restart" | "reload" | "enable" | "disable";

export interface EngineStatus {
  engine: WebEngine;
  installed: boolean;
  version: string;
  service: string;
  active: string;
  enabled: string;
  package: string;
  installedVersion: string;
  candidateVersion: string;
  updateAvailable: boolean;
  testExit: number | null;
  testOutput: string;
}

export interface ListeningPort {
  port: number;
  addresses: string[];
  process: string;
  pid: string;
  engine: WebEngine | null;
}

export interface WebDetection {
  family: PackageFamily;
  isRoot: boolean;
  hasIpv6: boolean;
  hasSs: boolean;
  webUser: string;
  phpSockets: string[];
  sitesAvailable: WebEngine[];
  engines: Partial<Record<WebEngine, EngineStatus>>;
  ports: ListeningPort[];
}

export interface DetectReply {
  info: WebDetection;
  canSudo: boolean;
}

export interface WebActionResult {
  ok: boolean;
  summary: string;
  text: string;
}

export type SiteKind = "static" | "php" | "proxy" | "other";

export interface ListedSite {
  engine: WebEngine;
  path: string;
  group: string;
  name: string;
  domains: string[];
  ports: string[];
  kind: SiteKind;
  target: string;
  root: string;
  enabled: boolean;
  tls: boolean;
  tlsAutomatic: boolean;
  certPath: string | null;
  accessLog: string | null;
  errorLog: string | null;
  blockHeader: string | null;
  blockIndex: number;
  id: string;
  certKey: string | null;
  certbotDomains: string[];
}

export interface SiteListing {
  sites: ListedSite[];
  error: string | null;
  certDates: Record<string, number>;
}

export interface ApplyResult {
  transportOk: boolean;
  testOk: boolean;
  reload: string;
  rolledBack: boolean;
  backupPath: string;
  output: string;
  succeeded: boolean;
  summary: string;
}

export interface NewSite {
  engine: WebEngine;
  domains: string[];
  type: "static" | "php" | "proxy";
  root: string;
  phpSocket: string;
  proxyTarget: string;
}

export interface CreateSiteResult {
  result: ApplyResult;
  note: string;
}

export type LinesEvent = { event: "lines"; data: string[] } | { event: "exit"; data: number | null };

export const webApi = {
  detect: (id: string, deep: boolean) => invoke<DetectReply>("web_detect", { id, deep }),
  service: (id: string, engine: WebEngine, action: ServiceAction) => invoke<WebActionResult>("web_service", { id, engine, action }),
  takeOver: (id: string, from: WebEngine, engine: WebEngine) => invoke<WebActionResult>("web_take_over", { id, from, engine }),
  test: (id: string, engine: WebEngine) => invoke<WebActionResult>("web_test", { id, engine }),
  install: (id: string, engine: WebEngine) => invoke<string>("web_install", { id, engine }),
  upgrade: (id: string, engine: WebEngine) => invoke<string>("web_upgrade", { id, engine }),
  uninstall: (id: string, engine: WebEngine) => invoke<string>("web_uninstall", { id, engine }),
  sites: (id: string) => invoke<SiteListing>("web_sites", { id }),
  toggleSite: (id: string, site: ListedSite, enable: boolean) => invoke<ApplyResult>("web_site_toggle", { id, site, enable }),
  deleteSite: (id: string, site: ListedSite) => invoke<ApplyResult>("web_site_delete", { id, site }),
  createSite: (id: string, site: NewSite) => invoke<CreateSiteResult>("web_create_site", { id, site }),
  readFile: (id: string, path: string) => invoke<string>("web_file_read", { id, path }),
  saveFile: (id: string, path: string, engine: WebEngine, text: string) => invoke<ApplyResult>("web_file_save", { id, path, engine, text }),
  restoreFile: (id: string, path: string, backup: string, engine: WebEngine) =>
    invoke<ApplyResult>("web_file_restore", { id, path, backup, engine }),
  logs: (id: string, path: string | null, unit: string | null, lines: number, follow: boolean, onEvent: Channel<LinesEvent>) =>
    invoke<string>("web_logs", { id, path, unit, lines, follow, onEvent }),
  stopStream: (id: string) => invoke<null>("stream_stop", { id }),
};

export const certbotApi = {
  run: (id: string, engine: WebEngine, domains: string[], email: string, onEvent: Channel<LinesEvent>) =>
    invoke<string>("web_certbot", { id, engine, domains, email, onEvent }),
};
