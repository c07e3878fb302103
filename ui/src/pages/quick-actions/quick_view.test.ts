import { describe, expect, it } from "vitest";
import type { QuickState, UpdatesInfo } from "../../api/quick";
import { cleanupScan, quickState } from "./quick_fixtures";
import { cleanupList, selectedBytes } from "./cleanup_view";
import { hostnameProblem } from "./general_view";
import { loginGuard, portEntryValid } from "./ssh_view";
import { makeServer } from "../../state/fixtures";
import {
  ageText,
  autoUpdatesRow,
  cleanupRow,
  dockerRow,
  fail2banRow,
  freedBytes,
  powerBanner,
  powerRow,
  reportFileName,
  sshLoginRow,
  sshPortRow,
  swapRow,
  updatesRow,
  uptimeText,
} from "./quick_view";

describe("quick action rows", () => {
  it("shows what the SSH rows need when the login cannot use sudo", () => {
    const state = quickState({ sshd: null, isRoot: false });
    expect(sshPortRow(state, false).value).toBe("Needs sudo to read");
    expect(sshPortRow(state, true).value).toBe("Unknown");
    expect(sshPortRow(null, false).value).toBe("Loading…");
    expect(sshLoginRow(state, false)).toMatchObject({ value: "Needs sudo to read", tone: "muted" });
    expect(sshPortRow(quickState({ sshSocketActivated: true }), true)).toMatchObject({ value: "22, 2222", subtitle: "systemd socket activation" });
    expect(sshLoginRow(quickState(), true)).toMatchObject({ value: "Keys only", tone: "good", subtitle: "Root login with a key only" });
    const open = quickState({ sshd: { ...quickState().sshd!, rootLogin: "forced-commands-only", passwordLoginAllowed: true } });
    expect(sshLoginRow(open, true)).toMatchObject({ value: "Password login allowed", tone: "warning", subtitle: "Root login: forced-commands-only" });
  });

  it("reads docker from the command and the unit", () => {
    const cases: [Partial<QuickState>, string, string][] = [
      [{ services: { docker: "inactive" }, hasDocker: false }, "Stopped", "Open"],
      [{ services: { docker: "active" } }, "Running", "Open"],
      [{ hasDocker: true }, "Installed", "Open"],
      [{}, "Not installed", "Install…"],
    ];
    for (const [fields, value, button] of cases) expect(dockerRow(quickState(fields))).toMatchObject({ value, button });
  });

  it("counts banned addresses with the right plural", () => {
    const f2b = (banned: number | null, jails: string[] = []) => fail2banRow(quickState({ fail2ban: { installed: true, active: true, banned, jails } })).subtitle;
    expect(f2b(1)).toBe("1 IP banned");
    expect(f2b(0)).toBe("0 IPs banned");
    expect(f2b(3, ["sshd", "nginx"])).toBe("3 IPs banned · jails: sshd, nginx");
    expect(f2b(null)).toBe("Ban count needs sudo");
    expect(fail2banRow(quickState({ fail2ban: { installed: false, active: false, banned: null, jails: [] } }))).toMatchObject({ value: "Not installed", button: "Install…" });
    expect(fail2banRow(quickState({ fail2ban: { installed: true, active: false, banned: null, jails: [] } }))).toMatchObject({ value: "Stopped", subtitle: "Installed but not running" });
  });

  it("tells the cleanup estimate and what the last cleanup freed", () => {
    expect(cleanupRow(cleanupScan({ estimate: 0 }), null, null).value).toBe("Nothing to clean");
    expect(cleanupRow(cleanupScan({ estimate: 2500000 }), null, 1500).subtitle).toBe("Last cleanup freed 1.5 KB");
    expect(cleanupRow(cleanupScan({ estimate: 2500000 }), null, null).value).toBe("About 2.5 MB reclaimable");
    expect(cleanupRow(null, "Timed out after 120s", null)).toMatchObject({ value: "Scan failed", subtitle: "Timed out after 120s" });
    expect(freedBytes(["== Package cache", "QUARN_FREED|4096", "QUARN_FREED|-20"])).toBe(0);
    expect(freedBytes(["QUARN_FREED|8192", "done"])).toBe(8192);
    expect(freedBytes(["nothing"])).toBeNull();
  });

  it("sums and names the selected cleanup categories", () => {
    const scan = cleanupScan();
    const selection = { cache: true, orphans: true, journal: true, journalLimit: "size:100", rotated: false, tmp: true, userCaches: false };
    expect(selectedBytes(selection, scan)).toBe(1000 + 0 + 30 + 200 * 1048576);
    expect(selectedBytes({ ...selection, journalLimit: "size:500" }, scan)).toBe(1030);
    expect(selectedBytes({ ...selection, journalLimit: "days:7" }, scan)).toBe(1030 + 300 * 1048576);
    expect(cleanupList(selection, scan)).toEqual(["package cache", "old journal entries", "temporary files older than 7 days"]);
  });

  it("words the update and automatic update rows", () => {
    const now = 1_700_100_000;
    const info = (fields: Partial<UpdatesInfo>): UpdatesInfo => ({ manager: "apt", packages: [], checked: null, securityCount: 0, complete: true, ...fields });
    const pkg = { name: "libc6", current: "1", new: "2", security: true };
    expect(updatesRow(null, null, now).value).toBe("Checking…");
    expect(updatesRow(null, "boom", now)).toMatchObject({ value: "Check failed", tone: "error", subtitle: "boom" });
    expect(updatesRow(info({ manager: "none" }), null, now)).toMatchObject({ value: "Not supported", subtitle: "No known package manager" });
    expect(updatesRow(info({ checked: now - 10 }), null, now)).toMatchObject({ value: "Up to date", tone: "good", subtitle: "index updated 1 min ago" });
    expect(updatesRow(info({ packages: [pkg, { ...pkg, security: false }], securityCount: 1, checked: now - 7200 }), null, now)).toMatchObject({
      value: "2 pending",
      tone: "warning",
      subtitle: "1 security · index updated 2 h ago",
    });
    expect(ageText(now - 3 * 86400, now)).toBe("3 d ago");
    expect(autoUpdatesRow(quickState())).toMatchObject({ value: "Off", subtitle: "unattended-upgrades is installed but switched off", button: "Turn on" });
    expect(autoUpdatesRow(quickState({ autoUpdates: { manager: "dnf", installed: true, enabled: true } }))).toMatchObject({ value: "On", subtitle: "Installed daily by dnf-automatic", button: "Turn off" });
    expect(autoUpdatesRow(quickState({ autoUpdates: null }))).toMatchObject({ value: "Not available", subtitle: "Supported with apt and dnf" });
    expect(autoUpdatesRow(quickState({ autoUpdates: null })).button).toBeUndefined();
  });

  it("shows power, swap and the overview banner", () => {
    expect(uptimeText(93784)).toBe("1d 2h");
    expect(uptimeText(3720)).toBe("1h 2m");
    expect(uptimeText(59)).toBe("0m");
    expect(powerRow(quickState(), null)).toMatchObject({ value: "Running", subtitle: "Up 1d 2h" });
    expect(powerRow(quickState({ rebootRequired: true, rebootPackages: "linux-image" }), null)).toMatchObject({ value: "Restart required", subtitle: "Needed by linux-image" });
    expect(powerRow(quickState({ rebootRequired: true }), null).subtitle).toBe("Installed updates need a reboot");
    expect(powerRow(quickState({ scheduledAt: 1700000000, scheduledMode: "poweroff" }), null).value).toBe("Power off scheduled");
    expect(powerRow(quickState(), "Shutting down…")).toMatchObject({ value: "Shutting down…", tone: "warning" });
    expect(swapRow(quickState())).toMatchObject({ value: "No swap", subtitle: "Swappiness 60" });
    const swaps = [
      { name: "/swapfile", type: "file", size: 2e9, used: 0 },
      { name: "/dev/sda2", type: "partition", size: 1e9, used: 0 },
    ];
    expect(swapRow(quickState({ swaps }))).toMatchObject({ value: "3.0 GB", subtitle: "Swappiness 60 · file + partition" });
    expect(powerBanner(quickState({ rebootRequired: true }), null)).toEqual({ text: "The server needs a restart to finish installing updates.", button: "Restart…" });
    expect(powerBanner(quickState({ rebootRequired: true, rebootPackages: "libc6" }), null)?.text).toBe("The server needs a restart for libc6.");
    expect(powerBanner(quickState({ scheduledAt: 1700000000, scheduledMode: "reboot" }), null)?.text).toMatch(/^A restart is scheduled for .+\.$/);
    expect(powerBanner(quickState({ rebootRequired: true }), "Restarting, waiting for the server to come back…")).toBeNull();
    expect(powerBanner(quickState(), null)).toBeNull();
  });

  it("names the report file and checks host names as the back end does", () => {
    expect(reportFileName("web-1", "Web", new Date("2026-12-16T04:01:30Z"))).toBe("web-1-report-2026-12-16-0401.txt");
    expect(reportFileName("", "Web", new Date("2026-12-16T04:01:30Z"))).toBe("Web-report-2026-12-16-0401.txt");
    expect(hostnameProblem("web-01.example.")).toBe("Each part between dots must have 1 to 63 characters.");
    expect(hostnameProblem("-web")).toBe("A part cannot start or end with a hyphen.");
    expect(hostnameProblem("web_1")).toBe("Use only letters, digits, hyphens and dots.");
    expect(hostnameProblem("db1.internal.lan")).toBeNull();
  });

  it("repeats the SSH flows' refusals before anything is sent", () => {
    const root = makeServer({ username: "root", authMethod: "Password" });
    const user = makeServer({ username: "deploy", authMethod: "SSH Private Key" });
    expect(loginGuard(root, false, "yes")).toMatch(/^Quarn logs in to this server with a password\./);
    expect(loginGuard(root, true, "no")).toMatch(/^You are logged in as root\. Create another user/);
    expect(loginGuard(root, true, "prohibit-password")).toBe("You are logged in as root with a password. Switch the saved connection to an SSH key first.");
    expect(loginGuard(user, false, "no")).toBeNull();
    for (const [entry, ok] of [["2222", true], ["22", false], ["0", false], ["65536", false], ["22a", false], ["", false], ["65535", true]] as const)
      expect(portEntryValid(entry, [22]), entry).toBe(ok);
  });
});
