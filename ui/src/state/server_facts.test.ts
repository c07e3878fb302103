import { describe, expect, it } from "vitest";
import { makeServer } from "./fixtures";
import { attentionText, badgeColor, badgeInitials, formatSize, sshCommandLine } from "./server_facts";

describe("badgeInitials", () => {
  it.each([
    ["db", "DB"],
    ["web prod", "WP"],
    ["web-01", "W0"],
    ["x", "X"],
    ["", "SR"],
    ["--", "SR"],
    ["  api  gateway  east", "AG"],
    ["équipe nord", "ÉN"],
  ])("%j gives %j", (name, initials) => expect(badgeInitials(name)).toBe(initials));
});

describe("badgeColor", () => {
  it("takes the server's own colour, else its group's, else the general group colour", () => {
    expect(badgeColor({ colorHex: "#ff375f", group: "Staging" })).toBe("#ff375f");
    expect(badgeColor({ colorHex: null, group: " staging " })).toBe("#ff9f0a");
    expect(badgeColor({ colorHex: null, group: "Customers" })).toBe("#0a84ff");
  });
});

describe("sshCommandLine", () => {
  it.each([
    [{}, "ssh root@203.0.113.10"],
    [{ port: 2222, username: "deploy" }, "ssh -p 2222 deploy@203.0.113.10"],
    [{ keyPath: "/home/me/.ssh/id_ed25519" }, "ssh -i /home/me/.ssh/id_ed25519 root@203.0.113.10"],
    // ssh expands the tilde of -i itself, so the quotes do no harm.
    [{ keyPath: "~/.ssh/id_ed25519" }, "ssh -i '~/.ssh/id_ed25519' root@203.0.113.10"],
    [{ keyPath: "/home/me/My Keys/id" }, "ssh -i '/home/me/My Keys/id' root@203.0.113.10"],
    [{ keyPath: "/k/it's" }, "ssh -i '/k/it'\\''s' root@203.0.113.10"],
    [{ authMethod: "Password" as const, keyPath: "/k/id" }, "ssh root@203.0.113.10"],
    [{ jumpHost: "ops@bastion:2200", port: 2201 }, "ssh -p 2201 -J ops@bastion:2200 root@203.0.113.10"],
    [{ jumpHost: "a;b" }, "ssh -J 'a;b' root@203.0.113.10"],
    [{ host: "x$(id)" }, "ssh 'root@x$(id)'"],
    [{ username: "o'neil", host: "db;reboot" }, "ssh 'o'\\''neil@db;reboot'"],
    [{ username: "-oProxyCommand=id", host: "h" }, "ssh -- -oProxyCommand=id@h"],
    [{ host: "fe80::1", username: "ops" }, "ssh ops@fe80::1"],
  ])("%j", (fields, line) => expect(sshCommandLine(makeServer(fields))).toBe(line));
});

describe("attentionText", () => {
  it.each([
    [undefined, null],
    [{ latest: { cpu: 1, disk: 84.9, rx: 0, tx: 0 }, failedUnits: 0 }, null],
    [{ latest: { cpu: 1, disk: 85, rx: 0, tx: 0 } }, "root disk 85% full"],
    [{ failedUnits: 1 }, "1 failed service"],
    [{ latest: { cpu: 1, disk: 91.6, rx: 0, tx: 0 }, failedUnits: 3 }, "root disk 92% full, 3 failed services"],
  ])("%j", (snapshot, text) => expect(attentionText(snapshot)).toBe(text));
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [1536000, "1.5 MB"],
    [2.5e15, "2.5 PB"],
    [3e18, "3000.0 PB"],
  ])("%d bytes", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});
