import { afterEach, describe, expect, it } from "vitest";
import type { Toast } from "../../ipc";
import { subscribeToasts } from "../../ipc";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { QuickActionsPage } from "./QuickActionsPage";
import { cleanupScan, quickState } from "./quick_fixtures";
import { endTask } from "../../test/support";

const server = makeServer({ id: "s1", name: "Web" });
let backend: FakeBackend;
let view: Rendered;
let toasts: Toast[] = [];
let stopToasts = () => {};
let flowReply: unknown = null;
let bans: unknown[] = [];
// Tasks stay in the store between tests: each run gets an id of its own.
let cleanupTask = "task-1";

async function open(canSudo: boolean, state = quickState()) {
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = [...shown]));
  backend = installBackend({
    quick_state: () => ({ state, canSudo, note: null }),
    quick_updates: () => ({ manager: "apt", packages: [], checked: null, securityCount: 0, complete: true }),
    quick_cleanup_scan: (args) => cleanupScan({ tmpDays: args.tmpDays as number }),
    quick_public_ip: () => "203.0.113.7",
    quick_cleanup_run: () => cleanupTask,
    quick_ssh_login: () => flowReply,
    quick_bans: () => bans.shift() ?? [],
    quick_unban: (args) => {
      if (args.ip === "198.51.100.9") throw "Failed to access socket path";
      return null;
    },
    quick_fail2ban_install: () => "task-f2b",
    quick_fail2ban_start: () => null,
  });
  view = await render(<QuickActionsPage server={server} />);
  await flush();
}

const row = (id: string) => view.container.querySelector(`[data-row="${id}"]`)!;

afterEach(() => {
  view.unmount();
  stopToasts();
});

describe("quick actions page", () => {
  it("shows the groups from one state and asks for the listing, a scan and the public address", async () => {
    await open(true);
    const groups = [...view.container.querySelectorAll(".qa-group h3")].map((h) => h.textContent);
    expect(groups).toEqual(["Updates & restarts", "Security", "Performance", "Disk space", "General"]);
    expect(row("sshPort").textContent).toContain("22, 2222");
    expect(row("publicIp").textContent).toContain("203.0.113.7");
    expect(row("publicIp").textContent).toContain("Private: 10.0.0.5");
    expect(row("updates").textContent).toContain("Up to date");
    expect(backend.sent("quick_cleanup_scan")).toEqual([{ id: "s1", tmpDays: 7 }]);
    expect(backend.sent("quick_public_ip")).toHaveLength(1);
    expect(view.container.textContent).not.toContain("read-only");
  });

  it("without sudo says so, and every sheet starts with the administrator note", async () => {
    await open(false, quickState({ sshd: null, isRoot: false }));
    expect(view.container.textContent).toContain("You are connected without administrator rights, so most actions are read-only.");
    expect(row("sshLogin").textContent).toContain("Needs sudo to read");
    await click(byText(row("cleanup"), "button", "Scan…"));
    const dialog = view.container.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain("This needs administrator rights. Log in as root, or save a sudo password in the server's settings.");
    expect(byText(dialog, "button", "Clean selected…").hasAttribute("disabled")).toBe(true);
  });

  // A failed step fails the task, which still reports what it freed.
  it.each([
    { status: "completed", exitCode: 0, freed: "QUARN_FREED|2048000", toast: { text: "Freed 2.0 MB.", kind: "ok" }, card: "Last cleanup freed 2.0 MB" },
    {
      status: "failed",
      exitCode: 100,
      freed: "QUARN_FREED|2048000",
      toast: { text: "A cleanup step failed; its log is in the tasks panel. Freed 2.0 MB.", kind: "error" },
      card: "Last cleanup freed 2.0 MB",
    },
    { status: "failed", exitCode: -1, freed: "Connection lost", toast: null, card: "Package cache, unused packages" },
  ] as const)("cleans what is ticked after confirming; a $status run with $freed shows what was freed and scans again", async (run) => {
    cleanupTask = `cleanup-${run.status}-${run.exitCode}`;
    await open(true);
    await click(byText(row("cleanup"), "button", "Scan…"));
    await click(byText(view.container, "button", "Clean selected…"));
    const confirm = [...view.container.querySelectorAll('[role="dialog"]')].pop()!;
    expect(confirm.textContent).toContain("This permanently removes: package cache, rotated logs, temporary files older than 7 days. It cannot be undone.");
    await click(byText(confirm, "button", "Clean"));
    await flush();
    expect(backend.sent("quick_cleanup_run")).toEqual([
      { id: "s1", selection: { cache: true, orphans: false, journal: false, journalLimit: "size:100", rotated: true, tmp: true, userCaches: false } },
    ]);
    const before = toasts.length;
    endTask({ id: cleanupTask, title: "Disk cleanup", kind: "Cleanup", status: run.status, lines: ["== Package cache", run.freed], exitCode: run.exitCode, serverName: "Web" });
    await flush();
    const shown = toasts
      .slice(before)
      .filter((t) => t.text.includes("Freed"))
      .map(({ text, kind }) => ({ text, kind }));
    expect(shown).toEqual(run.toast ? [run.toast] : []);
    expect(backend.sent("quick_cleanup_scan")).toHaveLength(2);
    expect(row("cleanup").textContent).toContain(run.card);
  });

  it("runs the SSH login change and shows only its own server's steps", async () => {
    flowReply = new Promise(() => {});
    await open(true);
    await click(byText(row("sshLogin"), "button", "Change"));
    const dialog = () => view.container.querySelector('[aria-label="SSH login rules"]')!;
    expect(byText(dialog(), "button", "Apply…").hasAttribute("disabled")).toBe(true);
    await click(dialog().querySelector('input[type="checkbox"]')!);
    expect(dialog().textContent).toContain("Passwords and keys");
    await click(byText(dialog(), "button", "Apply…"));
    const confirm = [...view.container.querySelectorAll('[role="dialog"]')].pop()!;
    expect(confirm.textContent).toContain("Password login: allowed. Root login: prohibit-password.");
    await click(byText(confirm, "button", "Apply"));
    await flush();
    expect(backend.sent("quick_ssh_login")).toEqual([{ id: "s1", passwordLogin: true, rootLogin: "prohibit-password" }]);
    const steps = (state: string) => [
      { title: "Check the current login", state: "done", detail: "Logged in as root with an SSH key" },
      { title: "Back up the configuration and schedule an automatic rollback in 120 s", state, detail: "" },
    ];
    backend.emit("quick-steps", { serverId: "s1", op: "sshLogin", steps: steps("running") });
    backend.emit("quick-steps", { serverId: "s2", op: "sshLogin", steps: steps("failed") });
    backend.emit("quick-steps", { serverId: "s1", op: "sshPort", steps: steps("failed") });
    await flush();
    const rows = [...dialog().querySelectorAll(".qa-step")];
    expect(rows.map((r) => r.className)).toEqual(["qa-step done", "qa-step running"]);
    expect(rows[0].textContent).toContain("1. Check the current login");
    expect(rows[0].textContent).toContain("Logged in as root with an SSH key");
    expect(byText(dialog(), "button", "Close").hasAttribute("disabled")).toBe(true);
  });

  it("lists fail2ban's bans per jail and lifts one, or says why it could not", async () => {
    bans = [
      [
        { jail: "sshd", ip: "203.0.113.7" },
        { jail: "recidive", ip: "198.51.100.9" },
      ],
      [{ jail: "recidive", ip: "198.51.100.9" }],
    ];
    await open(true);
    await click(byText(row("fail2ban"), "button", "Manage"));
    const dialog = () => view.container.querySelector('[aria-label="Fail2ban"]')!;
    await flush();
    expect(backend.sent("quick_bans")).toEqual([{ id: "s1" }]);
    const cells = () => [...dialog().querySelectorAll("td.mono")].map((td) => td.textContent);
    expect(cells()).toEqual(["203.0.113.7", "198.51.100.9"]);
    await click(byText(dialog().querySelector("tr")!, "button", "Unban"));
    await flush();
    expect(backend.sent("quick_unban")).toEqual([{ id: "s1", jail: "sshd", ip: "203.0.113.7" }]);
    expect(toasts.map((t) => t.text)).toContain("203.0.113.7 can connect again.");
    expect(cells()).toEqual(["198.51.100.9"]);
    expect(backend.sent("quick_state")).toHaveLength(2);
    await click(byText(dialog().querySelector("tr")!, "button", "Unban"));
    await flush();
    expect(toasts.map((t) => t.text)).toContain("Could not unban 198.51.100.9: Failed to access socket path");
    await click(dialog().querySelector('button[aria-label="Refresh"]')!);
    await flush();
    expect(dialog().textContent).toContain("No address is banned.");
    expect(dialog().textContent).not.toContain("Install and enable");
  });

  it("installs fail2ban as a task when it is missing, and starts it when it is stopped", async () => {
    await open(true, quickState({ fail2ban: { installed: false, active: false, banned: null, jails: [] } }));
    await click(byText(row("fail2ban"), "button", "Install…"));
    const dialog = () => view.container.querySelector('[aria-label="Fail2ban"]')!;
    expect(dialog().textContent).toContain("puts the address you connect from on its ignore list.");
    await click(byText(dialog(), "button", "Install and enable"));
    await flush();
    expect(backend.sent("quick_fail2ban_install")).toEqual([{ id: "s1" }]);
    expect(backend.sent("quick_bans")).toEqual([]);
    expect(byText(dialog(), "button", "Install and enable").hasAttribute("disabled")).toBe(true);
    view.unmount();
    stopToasts();
    await open(true, quickState({ fail2ban: { installed: true, active: false, banned: null, jails: [] } }));
    await click(byText(row("fail2ban"), "button", "Manage"));
    expect(dialog().textContent).toContain("fail2ban is installed but not running.");
    await click(byText(dialog(), "button", "Start fail2ban"));
    await flush();
    expect(backend.sent("quick_fail2ban_start")).toEqual([{ id: "s1" }]);
    expect(toasts.map((t) => t.text)).toContain("Brute-force protection is running.");
  });
});
