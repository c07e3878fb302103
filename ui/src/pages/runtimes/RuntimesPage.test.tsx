import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RuntimeInstall, RuntimeScan } from "../../api/runtimes";
import { makeServer } from "../../state/fixtures";
import { clearPm2Discoveries } from "../../state/pm2_discovery";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { RuntimesPage } from "./RuntimesPage";
import { defaultNote, older, updateCandidate } from "./runtimes_view";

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
  viewStore.set({ devTab: null });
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

afterEach(() => view.unmount());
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

describe("PHP tab", () => {
  it("shows the installed lines with their update, the default and what apt offers", async () => {
    view = await render(<RuntimesPage server={server} />);
    await flush();
    await click(byText(view.container, "button", "PHP"));
    await flush();
    expect(text()).toContain("PHP 8.2 Default");
    expect(text()).toContain("8.2.37-1 available");
    expect(text()).toContain("active · enabled");
    expect(text()).toContain("Offered by apt: PHP 8.3 (8.3.1-1)");
    expect(backend.sent("rt_available")).toHaveLength(1);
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
  });
});
