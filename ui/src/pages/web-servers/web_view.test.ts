import { describe, expect, it } from "vitest";
import { applied, detection, engineStatus, site } from "./web_fixtures";
import {
  canCertify,
  canToggle,
  deleteQuestion,
  engineLogSource,
  exitError,
  filterSites,
  finishOf,
  httpsBadge,
  keepLast,
  logChoices,
  mainConfigFile,
  preselectEngine,
  serviceQuestion,
  siteNameFromDomains,
  splitDomains,
  unreadableLog,
  uninstallQuestion,
  webPortRows,
} from "./web_view";

const DAY = 86_400_000;
const now = Date.UTC(2026, 5, 1, 12);

describe("engines panel", () => {
  it("offers the take-over when another installed engine holds the port, else a plain start", () => {
    const apacheHolds = detection({
      engines: { nginx: engineStatus("nginx", { active: "inactive" }), apache: engineStatus("apache") },
      ports: [{ port: 80, addresses: ["*"], process: "apache2", pid: "77", engine: "apache" }],
    });
    const q = serviceQuestion(apacheHolds, "nginx", "start");
    expect(q?.takeOver).toBe("apache");
    expect(q?.confirmLabel).toBe("Stop Apache, start Nginx");
    expect(q?.message).toBe(
      "Apache is listening on port 80, so Nginx cannot bind it with its default configuration. Stop Apache and start Nginx instead? Sites served by Apache go offline.",
    );

    const unknown = detection({ ports: [{ port: 80, addresses: ["*"], process: "node", pid: "4242", engine: null }] });
    const anyway = serviceQuestion(unknown, "apache", "start");
    expect(anyway?.takeOver).toBeNull();
    expect(anyway?.confirmLabel).toBe("Start anyway");
    expect(anyway?.message).toContain("Port 80 is held by node (pid 4242).");

    // The holder is the engine itself, or nothing listens: no question.
    expect(serviceQuestion(detection(), "nginx", "start")).toBeNull();
    expect(serviceQuestion(detection({ ports: [] }), "apache", "start")).toBeNull();
    expect(serviceQuestion(detection(), "nginx", "reload")).toBeNull();
    expect(serviceQuestion(detection(), "nginx", "stop")?.danger).toBe(true);
    expect(serviceQuestion(detection(), "nginx", "restart")?.danger).toBe(false);
  });

  it("lists engine ports and web ports, not other daemons", () => {
    const d = detection({
      ports: [
        { port: 22, addresses: ["0.0.0.0"], process: "sshd", pid: "1", engine: null },
        { port: 8080, addresses: ["127.0.0.1"], process: "", pid: "9", engine: null },
        { port: 2019, addresses: ["127.0.0.1"], process: "caddy", pid: "5", engine: "caddy" },
      ],
    });
    expect(webPortRows(d).map((p) => p.port)).toEqual([8080, 2019]);
  });

  it("names the main configuration, the log and the packages by family", () => {
    expect(mainConfigFile("apache", "dnf")).toBe("/etc/httpd/conf/httpd.conf");
    expect(mainConfigFile("apache", "apk")).toBe("/etc/apache2/httpd.conf");
    expect(mainConfigFile("apache", "apt-get")).toBe("/etc/apache2/apache2.conf");
    expect(engineLogSource(engineStatus("apache", { service: "httpd" }), "yum")).toBe("f:/var/log/httpd/error_log");
    expect(engineLogSource(engineStatus("caddy"), "apt-get")).toBe("j:caddy");
    expect(uninstallQuestion(engineStatus("nginx")).message).toContain("removes the nginx packages (installed ones only)");
    expect(uninstallQuestion(engineStatus("ols", { package: "" })).message).toContain("removes its package (installed ones only)");
  });

  it("reports a site change: a notice, a notice on a stopped service, or the failure dialog", () => {
    expect(finishOf(applied({}), "Delete shop", "shop deleted")).toEqual({ ok: true, notice: "shop deleted" });
    expect(finishOf(applied({ reload: "skipped" }), "Delete shop", "shop deleted")).toEqual({
      ok: true,
      notice: "shop deleted. The service is not running, so nothing was reloaded.",
    });
    expect(finishOf(applied({ succeeded: false, testOk: false, summary: "Test failed." }), "Disable shop", "x")).toEqual({
      ok: false,
      title: "Disable shop failed",
      summary: "Test failed.",
      text: "(no output)",
    });
  });
});

describe("sites list", () => {
  it("counts the certificate's whole days left", () => {
    const dates = { a: (now + 10 * DAY + 1000) / 1000, b: (now - DAY) / 1000 };
    const cases: [Partial<Parameters<typeof site>[1]>, string, string][] = [
      [{ tls: false }, "no", "muted"],
      [{ tls: true, certKey: "a" }, "10 days", "warn"],
      [{ tls: true, certKey: "b" }, "expired", "bad"],
      [{ tls: true, certKey: null }, "HTTPS", "good"],
      [{ tls: true, certKey: "missing" }, "HTTPS", "good"],
    ];
    for (const [fields, text, tone] of cases) expect(httpsBadge(site("s", fields), dates, now)).toMatchObject({ text, tone });
    expect(httpsBadge(site("s", { tls: true, certKey: "c" }), { c: (now + 90 * DAY) / 1000 }, now)).toMatchObject({ text: "90 days", tone: "good" });
  });

  it("filters by engine and by name, domain or target, ignoring case", () => {
    const sites = [
      site("shop", { target: "http://127.0.0.1:3000" }),
      site("blog", { engine: "apache", domains: ["Blog.Example.test"] }),
      site("api", { engine: "caddy", domains: [] }),
    ];
    expect(filterSites(sites, null, "  127.0.0.1 ").map((s) => s.name)).toEqual(["shop"]);
    expect(filterSites(sites, null, "BLOG.EXAMPLE").map((s) => s.name)).toEqual(["blog"]);
    expect(filterSites(sites, "caddy", "").map((s) => s.name)).toEqual(["api"]);
    expect(filterSites(sites, "nginx", "blog")).toEqual([]);
  });

  it("offers enable and disable and HTTPS only where they apply", () => {
    expect(canToggle(site("a", { group: "enabled-only" }))).toBe(false);
    expect(canToggle(site("a", { engine: "ols" }))).toBe(false);
    expect(canToggle(site("a", { engine: "apache", group: "conf.d" }))).toBe(true);
    expect(canToggle(site("a", { engine: "caddy", group: "" }))).toBe(true);
    expect(canCertify(site("a", { certbotDomains: [] }))).toBe(false);
    expect(canCertify(site("a", { engine: "caddy" }))).toBe(false);
  });

  it("says what a delete removes, by engine", () => {
    expect(deleteQuestion(site("shop")).message).toBe(
      "Removes the configuration file /etc/nginx/sites-available/shop and reloads Nginx. A backup copy is stored in /var/backups/quarn/webserver. The site's files in /var/www/shop are not touched.",
    );
    expect(deleteQuestion(site("api", { engine: "caddy", path: "/etc/caddy/Caddyfile", root: "" })).message).toBe(
      'Removes the site block "api" from /etc/caddy/Caddyfile and reloads Caddy. A backup copy is stored in /var/backups/quarn/webserver. The site\'s files are not touched.',
    );
    expect(deleteQuestion(site("Shop", { engine: "ols" })).message).toContain(
      "Removes the virtual host Shop and its domains from httpd_config.conf, and its folder, and reloads OpenLiteSpeed.",
    );
  });
});

describe("logs tab", () => {
  it("lists engine logs, journals and the sites' own logs once each", () => {
    const d = detection({
      family: "dnf",
      engines: { apache: engineStatus("apache", { service: "httpd" }), caddy: engineStatus("caddy") },
    });
    const sites = [
      site("shop", { engine: "apache", errorLog: "/var/log/httpd/error_log", accessLog: "/var/log/httpd/shop.access.log" }),
      site("blog", { engine: "apache", accessLog: "/var/log/httpd/shop.access.log" }),
    ];
    expect(logChoices(d, sites).map((c) => `${c.group}: ${c.source}`)).toEqual([
      "Apache: f:/var/log/httpd/access_log",
      "Apache: f:/var/log/httpd/error_log",
      "Apache: j:httpd",
      "Caddy: j:caddy",
      "Sites: f:/var/log/httpd/shop.access.log",
    ]);
  });

  it("shows a failed log command's last lines, and keeps the last lines only", () => {
    expect(exitError(0, ["x"])).toBeNull();
    expect(exitError(-2, ["x"])).toBeNull();
    expect(exitError(1, ["a", "b", "c", "tail: cannot open"])).toBe("b\nc\ntail: cannot open");
    expect(exitError(1, [])).toBe("The log command exited with status 1");
    expect(keepLast(["1", "2"], ["3", "4"], 3)).toEqual(["2", "3", "4"]);
  });

  it("says that reading a log the login may not read needs sudo", () => {
    const denied = ["tail: cannot open '/var/log/nginx/error.log' for reading: Permission denied", "tail: no files remaining"];
    expect(unreadableLog(denied, "Log in as root.")).toBe("Reading /var/log/nginx/error.log needs sudo. Log in as root.");
    expect(unreadableLog(["GET / 200", "tail: '/var/log/nginx/error.log' has been replaced; following new file"], "x")).toBeNull();
  });
});

describe("add a site", () => {
  it("names the site from its first domain", () => {
    const cases: [string[], string][] = [
      [[], "site"],
      [["*.example.com"], "wildcard.example.com"],
      [[":8080"], "_8080"],
      [["https://shop.test"], "shop.test"],
      [["/"], "site"],
      [["bücher.de"], "bücher.de"],
    ];
    for (const [domains, name] of cases) expect(siteNameFromDomains(domains)).toBe(name);
    expect(splitDomains(" a.test, b.test\nc.test,,")).toEqual(["a.test", "b.test", "c.test"]);
  });

  it("preselects the engine asked for when installed, else the first installed one", () => {
    expect(preselectEngine(detection(), "apache")).toBe("apache");
    expect(preselectEngine(detection(), "caddy")).toBe("nginx");
    expect(preselectEngine(detection({ engines: {} }), null)).toBe("nginx");
  });
});
