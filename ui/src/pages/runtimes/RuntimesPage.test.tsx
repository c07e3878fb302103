import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import type { RuntimeInstall, RuntimeScan } from "../../api/runtimes";
import { makeServer } from "../../state/fixtures";
import { clearPm2Discoveries } from "../../state/pm2_discovery";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { subscribeToasts } from "../../ipc";
import { taskStore } from "../../state/tasks";
import { viewStore } from "../../state/view";
import { unsavedCount } from "../../state/unsaved_edits";
import { RuntimesPage } from "./RuntimesPage";
import { candidateDisplay, defaultNote, older, updateCandidate } from "./runtimes_view";
import { stubTextLayout, waitForEditor } from "../../test/support";

stubTextLayout();

const server = makeServer({ id: "s1", username: "deploy" });
const install = (over: Partial<RuntimeInstall>): RuntimeInstall => ({
  id: "node:/usr/bin/node",
  runtime: "node",
  path: "/usr/bin/node",
  realPath: "/usr/bin/node",
  version: "18.20.4",
  origin: { kind: "package", label: "System package (nodejs)", package: "nodejs" },
  binDir: "/usr/bin",
  prefix: "/usr",
  ...over,
});
const quarnNode = install({
  id: "node:/opt/quarn/runtimes/node/20.10.0/bin/node",
  path: "/usr/local/bin/node",
  realPath: "/opt/quarn/runtimes/node/20.10.0/bin/node",
  version: "20.10.0",
  origin: { kind: "quarn", label: "Quarn-managed", package: null },
});
const scan = (over: Partial<RuntimeScan> = {}): RuntimeScan => ({
  host: { machine: "x86_64", user: "deploy", home: "/home/deploy", osId: "debian", codename: "bookworm", osName: "Debian", packageManager: "apt-get", musl: false, avx2: true, tools: [] },
  installs: [quarnNode, install({})],
  systemDefault: { node: { path: "/usr/local/bin/node", realPath: quarnNode.realPath } },
  loginDefault: { node: { path: "/usr/bin/node", realPath: "/usr/bin/node" } },
  nvm: null,
  complete: true,
  canSudo: false,
  arch: { node: "x64", go: "amd64", bun: "x64" },
  ...over,
});

let backend: FakeBackend;
let view: Rendered;

beforeEach(() => {
  clearPm2Discoveries();
  viewStore.set({ devTab: null, active: "s1" });
  backend = installBackend({
    rt_scan: () => scan(),
    rt_available: (args) =>
      args.kind === "go"
        ? Promise.reject("Could not fetch the Go release list on the server: curl: (6) Could not resolve host")
        : { versions: ["22.11.0", "20.18.0", "20.10.0"], lines: [["22", "Node.js 22 LTS (Jod)"], ["20", "Node.js 20 LTS (Iron)"]] },
    rt_nvm_set_default: () => null,
    rt_npm_globals: () => "/usr/lib\n└── npm@9.2.0\n",
    rt_php_overview: () => ({
      lines: [{ line: "8.2", pkgVersion: "8.2.36-1", candidate: "8.2.37-1", hasFpm: true, fpmActive: "active", fpmEnabled: "enabled", updateAvailable: true }],
      alternative: "/usr/bin/php8.2",
      availableLines: [["8.3", "8.3.1-1"], ["8.2", "8.2.37-1"]],
      repoEnabled: false,
      complete: true,
    }),
    pm2_discover: () => ({ owners: [], binaries: [], hasNode: true, me: "deploy", complete: true, canSudo: false, defaultOwner: "deploy", binariesFor: [] }),
  });
});

let toasts: string[] = [];
let stopToasts = () => {};
beforeEach(() => {
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = shown.map((t) => t.text)));
});
afterEach(() => {
  view.unmount();
  stopToasts();
});
const text = () => document.body.textContent ?? "";

describe("Runtimes page", () => {
  it("shows installs, defaults, the update badge, the lines and the PM2 section", async () => {
    view = await render(<RuntimesPage server={server} />);
    await flush();
    expect(backend.sent("rt_available")).toEqual([{ id: "s1", kind: "node", arch: "x64" }]);
    expect(text()).toContain("sudo is not available for deploy on this server.");
    expect(text()).toContain("`node` → /usr/local/bin/node · for deploy: /usr/bin/node");
    expect(text()).toContain("20.18.0 available");
    expect(text()).toContain("System default");
    expect(text()).toContain("Default for deploy");
    expect(text()).toContain("Node.js 22 LTS (Jod)");
    expect(text()).toContain("PM2 is not installed.");
    expect(text()).toContain("nvm is not installed for deploy.");
    expect(byText(view.container, "button", "Install PM2").hasAttribute("disabled")).toBe(true);
  });

  it("lists global npm packages of own installs and offers none for another user's", async () => {
    backend.answers.rt_scan = () =>
      scan({
        installs: [
          install({}),
          install({ id: "node:/home/bob/x", path: "/home/bob/.nvm/versions/node/v18.19.0/bin/node", realPath: "/home/bob/.nvm/versions/node/v18.19.0/bin/node", origin: { kind: "nvm", label: "nvm (bob)", package: null } }),
        ],
      });
    view = await render(<RuntimesPage server={server} />);
    await flush();
    const buttons = view.container.querySelectorAll('button[aria-label="Global npm packages"]');
    expect(buttons).toHaveLength(1);
    await click(buttons[0]);
    await flush();
    expect(backend.sent("rt_npm_globals")).toEqual([{ id: "s1", binDir: "/usr/bin" }]);
    expect(document.querySelector(".modal")!.getAttribute("aria-label")).toBe("Global npm packages: Node.js 18.20.4");
    expect(text()).toContain("npm@9.2.0");
  });

  it("installs nvm through a task only where bash and curl are on the server", async () => {
    view = await render(<RuntimesPage server={server} />);
    await flush();
    expect(byText(view.container, "button", "Install nvm 0.40.6").hasAttribute("disabled")).toBe(true);
    expect(text()).toContain("nvm needs bash and curl on the server.");
    view.unmount();
    backend.answers.rt_scan = () => scan({ host: { ...scan().host, tools: ["bash", "curl"] } });
    backend.answers.rt_nvm_install_self = () => "task-nvm";
    view = await render(<RuntimesPage server={server} />);
    await flush();
    expect(text()).not.toContain("nvm needs bash and curl");
    await click(byText(view.container, "button", "Install nvm 0.40.6"));
    await flush();
    expect(backend.sent("rt_nvm_install_self")).toEqual([{ id: "s1" }]);
    const nvm = [...view.container.querySelectorAll(".runtimes-section")].find((s) => s.querySelector("h2")?.textContent === "nvm")!;
    expect(nvm.querySelector("button .spinner")).not.toBeNull();
    expect(nvm.querySelector("button")!.hasAttribute("disabled")).toBe(true);
  });

  it("offers the nvm default switch on the login user's own nvm installs only", async () => {
    const own = install({ id: "node:/home/deploy/n", path: "/home/deploy/.nvm/versions/node/v20.11.1/bin/node", realPath: "/home/deploy/.nvm/versions/node/v20.11.1/bin/node", version: "20.11.1", origin: { kind: "nvm", label: "nvm (deploy)", package: null } });
    const theirs = { ...own, id: "node:/home/bob/n", realPath: "/home/bob/.nvm/versions/node/v20.11.1/bin/node", origin: { kind: "nvm", label: "nvm (bob)", package: null } };
    backend.answers.rt_scan = () => scan({ installs: [own, theirs], nvm: { dir: "/home/deploy/.nvm", version: "0.41.0", defaultVersion: "" } });
    view = await render(<RuntimesPage server={server} />);
    await flush();
    const buttons = [...view.container.querySelectorAll("button")].filter((b) => b.textContent === "Set nvm default");
    expect(buttons).toHaveLength(1);
    await click(buttons[0]);
    await flush();
    expect(backend.sent("rt_nvm_set_default")).toEqual([{ id: "s1", version: "20.11.1" }]);
    expect(text()).toContain("nvm 0.41.0no default alias");
    expect(view.container.querySelectorAll('button[aria-label="Uninstall"]')).toHaveLength(1);
  });

  it("keeps a failed list per kind and asks again on Retry", async () => {
    view = await render(<RuntimesPage server={server} />);
    await flush();
    await click(byText(view.container, "button", "Go"));
    await flush();
    expect(text()).toContain("Could not resolve host");
    expect(text()).toContain("No Go found on this server. Install a version below.");
    await click(byText(view.container, "button", "Retry"));
    await flush();
    expect(backend.sent("rt_available").filter((a) => a.kind === "go")).toHaveLength(2);
  });
});

// A task that has already ended, so that the page's wait for it returns at once.
function endedTask(id: string, status: "completed" | "failed") {
  taskStore.set({ tasks: [{ id, serverId: "s1", serverName: "s1", title: id, kind: "Runtime install", status, startedAt: 0, exitCode: 0, logs: [] }] });
}

function select(label: string, value: string) {
  const element = view.container.querySelector(`select[aria-label="${label}"]`) as HTMLSelectElement;
  act(() => {
    element.value = value;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

describe("Install, default and removal", () => {
  it("installs the chosen version system-wide with the scan's arch and rescans after the task", async () => {
    backend.answers.rt_scan = () => scan({ canSudo: true });
    backend.answers.rt_install = () => "t1";
    endedTask("t1", "completed");
    view = await render(<RuntimesPage server={server} />);
    await flush();
    expect(text()).toContain("Official Node.js build for linux-x64 from nodejs.org, checked against the published SHA-256, unpacked to /opt/quarn/runtimes/node/22.11.0.");
    // The kind has a system default: the checkbox starts unchecked.
    expect(text()).toContain("Set as the system default (node, npm, npx, corepack in /usr/local/bin)");
    select("Release line", "20");
    await flush();
    expect(byText(view.container, "button", "Install").hasAttribute("disabled")).toBe(false);
    select("Version", "20.10.0");
    await flush();
    expect(byText(view.container, "button", "Installed").hasAttribute("disabled")).toBe(true);
    select("Version", "20.18.0");
    await flush();
    const scans = backend.sent("rt_scan").length;
    await click(byText(view.container, "button", "Install"));
    await flush();
    expect(backend.sent("rt_install")).toEqual([{ id: "s1", kind: "node", version: "20.18.0", arch: "x64", makeDefault: false, title: null }]);
    expect(backend.sent("rt_scan").length).toBe(scans + 1);
  });

  it("switches the default, confirms removals with the right command and updates own installs", async () => {
    backend.answers.rt_scan = () => scan({ canSudo: true });
    backend.answers.rt_set_default = () => "node -v -> v18.20.4 (/usr/bin/node)";
    backend.answers.rt_remove_package = () => "t2";
    backend.answers.rt_install = () => "t3";
    endedTask("t2", "completed");
    view = await render(<RuntimesPage server={server} />);
    await flush();
    // Only the package install offers "Set as default": the Quarn one is the default already.
    const setDefault = [...view.container.querySelectorAll("button")].filter((b) => b.textContent === "Set as default");
    expect(setDefault).toHaveLength(1);
    await click(setDefault[0]);
    await flush();
    expect(backend.sent("rt_set_default")).toEqual([{ id: "s1", kind: "node", path: "/usr/bin/node", binDir: "/usr/bin", version: "18.20.4" }]);
    expect(toasts).toContain("Node.js default: node -v -> v18.20.4 (/usr/bin/node)");

    const trash = view.container.querySelectorAll('button[aria-label="Uninstall"]');
    expect(trash).toHaveLength(2);
    await click(trash[0]);
    await flush();
    expect(text()).toContain("Uninstall the default Node.js 20.10.0?");
    expect(text()).toContain("It is the system default right now: after removal `node` will not resolve to this version any more.");
    await click(byText(document.body, "button", "Cancel"));
    await click(trash[1]);
    await flush();
    expect(text()).toContain("This removes the package nodejs with apt-get. Services or cron jobs");
    await click(byText(document.querySelector(".modal")!, "button", "Uninstall"));
    await flush();
    expect(backend.sent("rt_remove_package")).toEqual([{ id: "s1", package: "nodejs", manager: "apt-get", title: "Uninstall Node.js 18.20.4" }]);

    await click(byText(view.container, "button", "Update"));
    await flush();
    expect(text()).toContain("Installs Node.js 20.18.0 next to 20.10.0 in /opt/quarn/runtimes/node/20.18.0. 20.10.0 is the default, so the default switches to 20.18.0.");
    await click(byText(document.querySelector(".modal")!, "button", "Update"));
    await flush();
    expect(backend.sent("rt_install")).toEqual([{ id: "s1", kind: "node", version: "20.18.0", arch: "x64", makeDefault: true, title: "Update Node.js 20.10.0 → 20.18.0" }]);
  });

  it("disables system-wide actions without sudo and pauses the 15 s scan while a confirmation is open", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      view = await render(<RuntimesPage server={server} />);
      await flush();
      expect(byText(view.container, "button", "Set as default").hasAttribute("disabled")).toBe(true);
      expect(byText(view.container, "button", "Install").hasAttribute("disabled")).toBe(true);
      const before = backend.sent("rt_scan").length;
      await act(() => vi.advanceTimersByTime(15000));
      await flush();
      expect(backend.sent("rt_scan").length).toBe(before + 1);
      backend.answers.rt_scan = () => scan({ canSudo: true });
      await act(() => vi.advanceTimersByTime(15000));
      await flush();
      await click(view.container.querySelectorAll('button[aria-label="Uninstall"]')[0]);
      await flush();
      await act(() => vi.advanceTimersByTime(45000));
      await flush();
      expect(backend.sent("rt_scan").length).toBe(before + 2);
      await click(byText(document.body, "button", "Cancel"));
      await act(() => vi.advanceTimersByTime(15000));
      await flush();
      expect(backend.sent("rt_scan").length).toBe(before + 3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("Runtimes page timer", () => {
  it("scans every 15 s only while the page is on screen, one scan at a time", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const hidden = vi.spyOn(document, "visibilityState", "get");
    try {
      view = await render(<RuntimesPage server={server} />);
      await flush();
      const pending: Pending[] = [];
      backend.answers.rt_scan = deferredAnswer(pending);
      const scans = () => backend.sent("rt_scan").length;
      const before = scans();
      const tick = async (ms: number) => {
        await act(() => vi.advanceTimersByTime(ms));
        await flush();
      };
      await tick(15000);
      expect(scans()).toBe(before + 1);
      // A slow server: no second scan while the first has not answered.
      await tick(30000);
      expect(scans()).toBe(before + 1);
      await act(async () => pending[0].resolve(scan()));
      await tick(15000);
      expect(scans()).toBe(before + 2);
      await act(async () => pending[1].resolve(scan()));
      // Another tab of the application in front, then the window hidden.
      act(() => viewStore.set({ active: "library" }));
      await tick(45000);
      expect(scans()).toBe(before + 2);
      act(() => viewStore.set({ active: "s1" }));
      hidden.mockReturnValue("hidden");
      await tick(45000);
      expect(scans()).toBe(before + 2);
      hidden.mockReturnValue("visible");
      await tick(15000);
      expect(scans()).toBe(before + 3);
      await act(async () => pending[2].resolve(scan()));
    } finally {
      hidden.mockRestore();
      vi.useRealTimers();
    }
  });
});

describe("References dialog", () => {
  it("finds references of a row, rewrites the chosen ones and restarts a running unit on request", async () => {
    const newer = install({ id: "node:/opt/quarn/runtimes/node/20.18.0/bin/node", path: "/opt/quarn/runtimes/node/20.18.0/bin/node", realPath: "/opt/quarn/runtimes/node/20.18.0/bin/node", version: "20.18.0", prefix: "/opt/quarn/runtimes/node/20.18.0", origin: { kind: "quarn", label: "Quarn-managed", package: null } });
    const old = { ...quarnNode, prefix: "/opt/quarn/runtimes/node/20.10.0" };
    backend.answers.rt_scan = () => scan({ canSudo: true, installs: [old, newer, install({})] });
    backend.answers.rt_refs_find = () => [
      { isCron: false, target: "/etc/systemd/system/app.service", title: "/etc/systemd/system/app.service", lines: ["4:ExecStart=/opt/quarn/runtimes/node/20.10.0/bin/node a"] },
      { isCron: true, target: "deploy", title: "crontab of deploy", lines: ["1:* * * * * node"] },
    ];
    backend.answers.rt_refs_rewrite = () => ({
      changed: [["/etc/systemd/system/app.service", "/var/backups/quarn/runtimes/1/etc/systemd/system/app.service"]],
      failed: [],
      reloaded: true,
      units: [["app.service", "active"], ["idle.service", "inactive"]],
    });
    backend.answers.rt_restart_unit = () => "active";
    view = await render(<RuntimesPage server={server} />);
    await flush();
    await click(view.container.querySelectorAll('button[aria-label="Find units and crontabs that use this version"]')[0]);
    await flush();
    expect(backend.sent("rt_refs_find")).toEqual([{ id: "s1", oldPath: "/opt/quarn/runtimes/node/20.10.0" }]);
    expect(text()).toContain("References to Node.js 20.10.0");
    // The newer install of the same line is preselected.
    expect((document.querySelector('select[aria-label="Point them at"]') as HTMLSelectElement).value).toBe("/opt/quarn/runtimes/node/20.18.0");
    const crontab = [...document.querySelectorAll(".runtimes-ref input")][1];
    await click(crontab);
    await click(byText(document.body, "button", "Rewrite selected"));
    await flush();
    expect(text()).toContain("Rewrite 1 file?");
    await click(byText(document.querySelectorAll(".modal")[1] as HTMLElement, "button", "Rewrite"));
    await flush();
    expect(backend.sent("rt_refs_rewrite")).toEqual([
      { id: "s1", oldPath: "/opt/quarn/runtimes/node/20.10.0", newPath: "/opt/quarn/runtimes/node/20.18.0", files: ["/etc/systemd/system/app.service"], cronUsers: [] },
    ]);
    expect(text()).toContain("systemd reloaded.");
    expect(text()).toContain("Not running, no restart needed: idle.service (inactive)");
    await click(byText(document.body, "button", "Restart"));
    await flush();
    await click(byText(document.querySelectorAll(".modal")[1] as HTMLElement, "button", "Restart"));
    await flush();
    expect(backend.sent("rt_restart_unit")).toEqual([{ id: "s1", unit: "app.service" }]);
    expect(toasts).toContain("app.service: restarted, now active");
  });
});

describe("PHP tab", () => {
  const php = install({
    id: "php:/usr/bin/php8.2",
    runtime: "php",
    path: "/usr/bin/php",
    realPath: "/usr/bin/php8.2",
    version: "8.2.36",
    origin: { kind: "package", label: "System package (php8.2-cli)", package: "php8.2-cli" },
  });
  // The page with PHP 8.2's detail open, on its first tab or the one named.
  const openLine = async (tab?: "Extensions" | "Settings") => {
    view = await render(<RuntimesPage server={server} />);
    await flush();
    await click(byText(view.container, "button", "PHP"));
    await flush();
    await click(byText(view.container, "button", "Manage"));
    if (tab) await click(byText(view.container, "button", tab));
    await flush();
  };
  // What the settings read answers for either SAPI of 8.2.
  const iniAnswer = (values: Record<string, string>) => (args: Record<string, unknown>) => ({
    sapi: args.sapi,
    values,
    loadedFile: `/etc/php/8.2/${args.sapi}/php.ini`,
    scanDir: "",
    overrideFile: `/etc/php/8.2/${args.sapi}/conf.d/99-quarn.ini`,
    overrideLines: [],
  });
  const handBuilt = install({ id: "php:/usr/local/bin/php8.2", runtime: "php", path: "/usr/local/bin/php8.2", realPath: "/usr/local/bin/php8.2", version: "8.2.1", origin: { kind: "manual", label: "Manual", package: null } });
  beforeEach(() => {
    backend.answers.rt_scan = () => scan({ canSudo: true, installs: [php, handBuilt], systemDefault: { php: { path: "/usr/bin/php", realPath: "/usr/bin/php8.1" } } });
    backend.answers.rt_php_set_default = () => "php -v -> PHP 8.2.36 (cli)";
    backend.answers.rt_php_task = () => "t9";
    backend.answers.rt_php_detail = () => ({
      line: "8.2",
      sapis: ["cli", "fpm"],
      modules: [
        { name: "gd", package: "php8.2-gd", cli: true, fpm: false },
        { name: "pdo", package: "php8.2-common", cli: true, fpm: true },
      ],
      builtin: ["Core", "date"],
      installed: ["php8.2-cli", "php8.2-gd"],
      packages: [["php8.2-gd", "GD module"], ["php8.2-redis", "Redis | cache - module"], ["php8.2-dev", "headers"]],
      complete: true,
    });
    endedTask("t9", "completed");
  });

  it("acts on packaged lines only and installs a line with the chosen extensions", async () => {
    view = await render(<RuntimesPage server={server} />);
    await flush();
    await click(byText(view.container, "button", "PHP"));
    await flush();
    expect(text()).toContain("8.2.37 available");
    expect(text()).toContain("active");
    // Only the packaged row has actions.
    expect(view.container.querySelectorAll('button[aria-label="Uninstall"]')).toHaveLength(1);
    await click(byText(view.container, "button", "Set as default"));
    await flush();
    expect(backend.sent("rt_php_set_default")).toEqual([{ id: "s1", line: "8.2" }]);
    expect(toasts).toContain("PHP default: php -v -> PHP 8.2.36 (cli)");

    expect(text()).toContain("PHP 8.3 · 8.3.1");
    await click(byText(view.container, "button", "intl"));
    await click(byText(view.container, "button", "gd"));
    await click(byText(view.container, "button", "Install"));
    await flush();
    expect(backend.sent("rt_php_task")).toEqual([
      { id: "s1", action: "install", line: "8.3", package: null, fpm: true, extensions: ["curl", "mbstring", "xml", "zip", "opcache", "gd"], makeDefault: false },
    ]);
    expect(backend.sent("rt_php_overview").length).toBeGreaterThan(1);
  });

  it("shows a line's extensions with their packages and offers what apt has", async () => {
    await openLine("Extensions");
    expect(text()).toContain("2 loadable, 2 enabled");
    expect(text()).toContain("Compiled in: Core, date");
    // php8.2-common ships pdo: no remove button for it.
    expect(view.container.querySelectorAll('button[aria-label^="Remove "]')).toHaveLength(1);
    expect(text()).toContain("1 packages for PHP 8.2");
    expect(text()).toContain("Redis | cache - module");
    await click(byText(view.container, "button", "Install"));
    await flush();
    expect(backend.sent("rt_php_task")[0]).toMatchObject({ action: "installPackage", line: "8.2", package: "php8.2-redis" });
    const input = view.container.querySelector('input[placeholder="Filter"]') as HTMLInputElement;
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, "zzz");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await flush();
    expect(text()).toContain("No package matches “zzz”.");
  });

  it("switches modules and drives the FPM unit, asking before the disruptive actions", async () => {
    backend.answers.rt_php_module = (args) => `${args.module} ${args.enable ? "enabled" : "disabled"}, FPM reloaded`;
    backend.answers.rt_php_fpm = () => ({
      props: { ActiveState: "active", SubState: "running", UnitFileState: "enabled", MainPID: "812", MemoryCurrent: "20971520" },
      pools: [["www", "/run/php/php8.2-fpm.sock", "www-data", "dynamic"]],
      log: ["2026-01-01T00:00:00 started"],
      complete: true,
    });
    backend.answers.rt_php_fpm_action = () => null;
    await openLine();
    expect(text()).toContain("active (running)");
    expect(text()).toContain("PID 812 · 20 MB");
    expect(text()).toContain("/run/php/php8.2-fpm.sock");
    await click(byText(view.container, "button", "Reload"));
    await flush();
    expect(backend.sent("rt_php_fpm_action")).toEqual([{ id: "s1", line: "8.2", action: "reload" }]);
    await click(byText(view.container, "button", "Stop"));
    await flush();
    expect(text()).toContain("Every site served by PHP 8.2 FPM returns errors until it is started again.");
    expect(backend.sent("rt_php_fpm_action")).toHaveLength(1);
    await click(byText(document.querySelector(".modal")!, "button", "Stop"));
    await flush();
    expect(backend.sent("rt_php_fpm_action")[1]).toEqual({ id: "s1", line: "8.2", action: "stop" });
    expect(toasts).toContain("php8.2-fpm: stop done");

    await click(byText(view.container, "button", "Extensions"));
    await flush();
    const disable = [...view.container.querySelectorAll("button")].filter((b) => b.textContent === "Disable");
    await click(disable[0]);
    await flush();
    expect(text()).toContain("Disable gd for PHP 8.2?");
    await click(byText(document.querySelector(".modal")!, "button", "Disable"));
    await flush();
    expect(backend.sent("rt_php_module")).toEqual([{ id: "s1", line: "8.2", module: "gd", enable: false }]);
    expect(toasts).toContain("PHP 8.2: gd disabled, FPM reloaded");
  });

  it("saves changed settings of a SAPI and refuses a value that breaks its rule", async () => {
    backend.answers.rt_php_ini = iniAnswer({ memory_limit: "128M", display_errors: "STDOUT", "date.timezone": "no value", max_execution_time: "0" });
    backend.answers.rt_php_ini_save = () => ({ message: "Settings saved and verified, FPM reloaded.", level: "ok" });
    await openLine("Settings");
    expect(backend.sent("rt_php_ini")).toEqual([{ id: "s1", line: "8.2", sapi: "fpm" }]);
    const type = (label: string, value: string) => {
      const input = view.container.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    expect((view.container.querySelector('input[aria-label="Display errors"]') as HTMLInputElement).checked).toBe(true);
    type("Memory limit", "lots");
    await flush();
    expect(text()).toContain("was 128M");
    expect(text()).toContain("memory_limit: use a size such as 64M, 1G or -1");
    expect(byText(view.container, "button", "Save").hasAttribute("disabled")).toBe(true);
    type("Memory limit", " 256M ");
    await flush();
    await click(byText(view.container, "button", "Save"));
    await flush();
    expect(backend.sent("rt_php_ini_save")).toEqual([
      {
        id: "s1",
        line: "8.2",
        sapi: "fpm",
        edit: { upload_max_filesize: "", post_max_size: "", memory_limit: "256M", max_execution_time: "0", max_input_vars: "", display_errors: "On", "date.timezone": "", "opcache.enable": "Off" },
      },
    ]);
    expect(toasts).toContain("PHP 8.2 fpm: Settings saved and verified, FPM reloaded.");
  });

  it("counts edits in the php.ini dialog as unsaved work until they are written", async () => {
    backend.answers.rt_php_ini = iniAnswer({ memory_limit: "128M" });
    backend.answers.rt_php_ini_file = () => "[PHP]\nmemory_limit = 128M\n";
    backend.answers.rt_php_ini_file_save = () => "php.ini saved, FPM reloaded.";
    backend.answers.rt_scan = () => scan({ canSudo: true, installs: [php] });
    await openLine("Settings");
    await click(byText(view.container, "button", "Open php.ini"));
    const editor = await waitForEditor();
    expect(unsavedCount()).toBe(0);
    await act(async () => editor.dispatch({ changes: { from: 0, insert: "; mine\n" } }));
    expect(unsavedCount()).toBe(1);
    await click(byText(document.querySelector(".modal")!, "button", "Save"));
    await click(byText([...document.querySelectorAll<HTMLElement>(".modal")].at(-1)!, "button", "Save"));
    await flush();
    expect(backend.sent("rt_php_ini_file_save")).toEqual([{ id: "s1", line: "8.2", sapi: "fpm", path: "/etc/php/8.2/fpm/php.ini", text: "; mine\n[PHP]\nmemory_limit = 128M\n" }]);
    expect(document.querySelector(".cm-editor")).toBeNull();
    expect(unsavedCount()).toBe(0);
    // The editor's code loads on first use, which takes a while on a busy machine.
  }, 30_000);

  it("lists PHP on other package managers without actions", async () => {
    backend.answers.rt_scan = () => scan({ installs: [php], host: { ...scan().host, packageManager: "dnf" } });
    view = await render(<RuntimesPage server={server} />);
    await flush();
    await click(byText(view.container, "button", "PHP"));
    await flush();
    expect(text()).toContain("This server uses dnf; the PHP binaries found on it are listed above.");
    expect(backend.sent("rt_php_overview")).toHaveLength(0);
    expect(view.container.querySelectorAll('button[aria-label="Uninstall"]')).toHaveLength(0);
  });
});

describe("Runtimes view rules", () => {
  it("offers updates within the line only for own installs", () => {
    const list = { versions: ["1.22.5", "1.21.12", "1.21.5"], lines: [] as [string, string][] };
    const go = install({ runtime: "go", version: "1.21.5", origin: { kind: "quarn", label: "Quarn-managed", package: null } });
    expect(updateCandidate("go", go, [go], list)).toBe("1.21.12");
    expect(updateCandidate("go", { ...go, origin: { kind: "package", label: "x", package: "golang" } }, [go], list)).toBeNull();
    const newer = { ...go, id: "other", version: "1.21.12" };
    expect(updateCandidate("go", go, [go, newer], list)).toBeNull();
    expect(older("9.0", "10.0")).toBe(true);
    expect(older("1.2", "1.2.0")).toBe(false);
    expect(defaultNote(scan({ systemDefault: {}, loginDefault: {} }), "node")).toBe("`node` is not on the system PATH");
    expect(defaultNote(scan({ installs: [] , systemDefault: {}}), "go")).toBeNull();
    expect(candidateDisplay("1:8.3.7-1+ubuntu24.04.1+deb.sury.org+1")).toBe("8.3.7");
    expect(candidateDisplay("8.2.29~rc1")).toBe("8.2.29");
  });
});
