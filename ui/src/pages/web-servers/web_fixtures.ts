// Detection records and listed sites for the Web server page's tests.
import type { ApplyResult, EngineStatus, ListedSite, WebDetection, WebEngine } from "../../api/webservers";

export function engineStatus(engine: WebEngine, fields: Partial<EngineStatus> = {}): EngineStatus {
  return {
    engine,
    installed: true,
    version: "1.22.1",
    service: engine === "apache" ? "apache2" : engine === "ols" ? "lshttpd" : engine,
    active: "active",
    enabled: "enabled",
    package: engine === "apache" ? "apache2" : engine,
    installedVersion: "1.22.1-9",
    candidateVersion: "1.22.1-9",
    updateAvailable: false,
    testExit: null,
    testOutput: "",
    ...fields,
  };
}

export function detection(fields: Partial<WebDetection> = {}): WebDetection {
  return {
    family: "apt-get",
    isRoot: true,
    hasIpv6: true,
    hasSs: true,
    webUser: "www-data",
    phpSockets: ["/run/php/php8.2-fpm.sock"],
    sitesAvailable: ["nginx", "apache"],
    engines: { nginx: engineStatus("nginx"), apache: engineStatus("apache", { active: "inactive", enabled: "disabled" }) },
    ports: [{ port: 80, addresses: ["0.0.0.0", "[::]"], process: "nginx", pid: "501", engine: "nginx" }],
    ...fields,
  };
}

export function site(name: string, fields: Partial<ListedSite> = {}): ListedSite {
  const engine = fields.engine ?? "nginx";
  const path = fields.path ?? `/etc/nginx/sites-available/${name}`;
  return {
    engine,
    path,
    group: "available",
    name,
    domains: [`${name}.example.test`],
    ports: ["80"],
    kind: "static",
    target: `/var/www/${name}`,
    root: `/var/www/${name}`,
    enabled: true,
    tls: false,
    tlsAutomatic: false,
    certPath: null,
    accessLog: null,
    errorLog: null,
    blockHeader: null,
    blockIndex: 0,
    id: `${engine}|${path}||0`,
    certKey: null,
    certbotDomains: [`${name}.example.test`],
    ...fields,
  };
}

// A change that passed its test and reloaded, unless the fields say otherwise.
export function applied(fields: Partial<ApplyResult> = {}): ApplyResult {
  return {
    transportOk: true,
    testOk: true,
    reload: "ok",
    rolledBack: false,
    backupPath: "",
    output: "",
    succeeded: true,
    summary: "Configuration test passed and the service was reloaded.",
    ...fields,
  };
}
