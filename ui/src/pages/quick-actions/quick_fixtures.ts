// Sample answers of the quick-action commands for the page's tests.
import type { CleanupScan, QuickState } from "../../api/quick";

export function quickState(fields: Partial<QuickState> = {}): QuickState {
  return {
    isRoot: true,
    hostname: "web-1",
    os: "Debian GNU/Linux 12 (bookworm)",
    packageManager: "apt",
    privateIps: ["10.0.0.5"],
    timezone: "Etc/UTC",
    ntpEnabled: true,
    ntpSynced: true,
    canNtp: true,
    serverTime: "2026-12-18 07:00:00 UTC",
    bootTime: 1700000000,
    uptime: 93784,
    swappiness: "60",
    swaps: [],
    services: {},
    hasDocker: false,
    rebootRequired: false,
    rebootPackages: "",
    scheduledAt: null,
    scheduledMode: "",
    autoUpdates: { manager: "apt", installed: true, enabled: false },
    fail2ban: { installed: true, active: true, banned: 3, jails: ["sshd"] },
    sshd: { ports: [22, 2222], rootLogin: "prohibit-password", passwordAuth: false, kbdInteractive: false, pubkeyAuth: true, passwordLoginAllowed: false },
    sshSocketActivated: false,
    complete: true,
    ...fields,
  };
}

export function cleanupScan(fields: Partial<CleanupScan> = {}): CleanupScan {
  return {
    cacheManager: "apt",
    cacheSize: 1000,
    orphans: [],
    orphanSize: 0,
    journalSize: 300 * 1048576,
    rotatedSize: 200,
    rotatedCount: 2,
    tmpSize: 30,
    tmpCount: 1,
    tmpDays: 7,
    userCacheSize: 5,
    docker: [],
    freeBytes: 8e9,
    scannedAsRoot: true,
    estimate: 1230,
    complete: true,
    ...fields,
  };
}
