import { describe, expect, it } from "vitest";
import type { ListeningPort, ProcessInfo, ServiceInfo } from "../../api/processes";
import {
  appendLines,
  copiedAddress,
  cpuLook,
  filterPorts,
  filterProcesses,
  firstTab,
  hintedUnit,
  lockoutWarning,
  moreRowsText,
  nextProcessSort,
  runningTime,
  serviceConfirmation,
  serviceCounts,
  signalSteps,
  sortPorts,
  sortProcesses,
  stateText,
} from "./process_rules";

const proc = (over: Partial<ProcessInfo>): ProcessInfo => ({
  pid: 100,
  ppid: 1,
  user: "alice",
  cpu: 0,
  mem: 0,
  rssKb: 0,
  threads: 1,
  stat: "S",
  elapsed: 0,
  name: "sleep",
  args: "sleep 100",
  startTicks: "5000",
  isKernelThread: false,
  ...over,
});

const service = (unit: string, active: string, sub: string, enabled: string): ServiceInfo => ({
  unit,
  name: unit.replace(/\.service$/, ""),
  load: "loaded",
  active,
  sub,
  description: `${unit} daemon`,
  enabled,
  mainPid: 0,
  memory: null,
});

const port = (over: Partial<ListeningPort>): ListeningPort => ({
  id: "tcp:0.0.0.0:80",
  proto: "tcp",
  ipv6: false,
  address: "0.0.0.0",
  interface: "",
  port: 80,
  owners: [],
  unit: "",
  exposure: "everywhere",
  ...over,
});

describe("display texts", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [61, "1m 1s"],
    [3600, "1h 0m"],
    [3 * 86400 + 5 * 3600 + 7, "3d 5h"],
  ])("running time of %i s is %s", (seconds, text) => expect(runningTime(seconds)).toBe(text));

  it("names states by their first letter and keeps an unknown one", () => {
    expect(["R", "Ss", "I<", "D", "Z+", "Tl", "t", "X", "W"].map(stateText)).toEqual([
      "Running",
      "Sleeping",
      "Idle",
      "Waiting (I/O)",
      "Zombie",
      "Paused",
      "Traced",
      "Dead",
      "W",
    ]);
  });

  it("draws CPU from 80 as bad and from 40 as a warning", () => {
    expect([80, 79.9, 40, 39.9].map(cpuLook)).toEqual(["bad", "warn", "warn", null]);
  });
});

describe("process filter, sort and cap", () => {
  const procs = [
    proc({ pid: 1, name: "systemd", user: "root", args: "/sbin/init" }),
    proc({ pid: 21, name: "nginx", user: "www-data", args: "nginx: worker" }),
    proc({ pid: 300, name: "sleep", user: "alice", args: "sleep 10" }),
    proc({ pid: 2, name: "kthreadd", user: "root", args: "[kthreadd]", isKernelThread: true }),
  ];

  it("matches the pid exactly and the digit anywhere in user, name or command", () => {
    expect(filterProcesses(procs, " 1 ", true).map((p) => p.pid)).toEqual([1, 300]);
    expect(filterProcesses(procs, "21", true).map((p) => p.pid)).toEqual([21]);
    expect(filterProcesses(procs, "WWW", true).map((p) => p.pid)).toEqual([21]);
    expect(filterProcesses(procs, "", false)).toHaveLength(4);
    expect(filterProcesses(procs, "", true)).toHaveLength(3);
  });

  it("turns the direction on the same header and keeps equal keys in pid order", () => {
    const same = [proc({ pid: 9, name: "b" }), proc({ pid: 3, name: "a" }), proc({ pid: 5, name: "b" }), proc({ pid: 4, name: "B" })];
    let sort = nextProcessSort({ key: "cpu", desc: true }, "name");
    expect(sort).toEqual({ key: "name", desc: false });
    expect(sortProcesses(same, sort).map((p) => p.pid)).toEqual([3, 4, 5, 9]);
    sort = nextProcessSort(sort, "name");
    expect(sortProcesses(same, sort).map((p) => p.pid)).toEqual([4, 5, 9, 3]);
    expect(nextProcessSort(sort, "mem")).toEqual({ key: "mem", desc: true });
    expect(nextProcessSort(sort, "pid")).toEqual({ key: "pid", desc: false });
  });

  it("shows 300 rows and says how many more there are", () => {
    expect(moreRowsText(300)).toBeNull();
    expect(moreRowsText(301)).toBe("Showing the first 300 of 301. Filter to narrow the list.");
  });
});

describe("signal confirmations", () => {
  const login = "alice";
  it.each([
    ["TERM", "Stop gracefully: sleep", "Ask sleep (PID 100, user alice) to shut down cleanly (SIGTERM)? Unsaved work in that process may be lost.", "Stop gracefully", true],
    ["KILL", "Force kill: sleep", "Force kill sleep (PID 100, user alice) (SIGKILL)? It is ended immediately with no chance to clean up or save data.", "Force kill", true],
    ["STOP", "Pause: sleep", "Pause sleep (PID 100, user alice) (SIGSTOP)? It stays frozen until you resume it.", "Pause", false],
    ["CONT", "Resume: sleep", "Resume sleep (PID 100, user alice) (SIGCONT)?", "Resume", false],
  ] as const)("%s asks once with its own question", (signal, title, message, button, danger) => {
    expect(signalSteps(proc({}), signal, [], login)).toEqual([{ title, message, button, danger }]);
  });

  it("adds the root sentence for another user's process only", () => {
    expect(signalSteps(proc({ user: "root" }), "TERM", [], login)[0].message).toMatch(/\? Unsaved work in that process may be lost\. This process belongs to another user, so the signal is sent with root privileges\.$/);
    expect(signalSteps(proc({}), "TERM", [], login)[0].message).not.toContain("another user");
  });

  it.each([
    [proc({ pid: 1, name: "systemd", user: "root" }), "PID 1 is the init system (systemd). Signalling it can stop or freeze the whole server."],
    [proc({ pid: 700, ppid: 1, name: "sshd", user: "root" }), "This is the SSH server. If it stops, nobody can log in again, including Quarn, until someone fixes it from the provider's console."],
    [proc({ pid: 900, ppid: 700, name: "sshd", user: "root" }), "This process carries your current SSH session (sshd, PID 900). Signalling it will cut Quarn's connection to the server and can lock you out."],
  ])("a protected process asks twice with its reason: %#", (p, reason) => {
    const steps = signalSteps(p, "KILL", [p.pid], login);
    expect(steps).toHaveLength(2);
    expect(steps[0]).toMatchObject({ title: "Protected process", button: "Continue", danger: true });
    expect(steps[0].message.startsWith(`${reason}\n\nForce kill ${p.name} (PID ${p.pid}, user root) (SIGKILL)?`)).toBe(true);
    expect(steps[0].message.endsWith("so the signal is sent with root privileges.")).toBe(true);
    expect(steps[1]).toEqual({
      title: `Send KILL to ${p.name} anyway?`,
      message: `Last check: ${reason}\n\nOnly continue if you have another way into this server.`,
      button: "Yes, send KILL",
      danger: true,
    });
  });

  it("resumes a protected process after one question without the warning", () => {
    const steps = signalSteps(proc({ pid: 1, name: "systemd" }), "CONT", [1], login);
    expect(steps).toHaveLength(1);
    expect(steps[0].message).not.toContain("init system");
  });
});

describe("services", () => {
  const list = [
    service("nginx.service", "active", "running", "enabled"),
    service("broken.service", "failed", "failed", "disabled"),
    service("getty@tty1.service", "active", "exited", "enabled-runtime"),
    service("apache2.service", "inactive", "dead", "disabled"),
  ];

  it("counts each state chip under the filter text", () => {
    expect(serviceCounts(list, "")).toEqual({ all: 4, running: 1, failed: 1, enabled: 2 });
    expect(serviceCounts(list, "NGINX")).toEqual({ all: 1, running: 1, failed: 0, enabled: 1 });
    expect(serviceCounts(list, "daemon").all).toBe(4);
  });

  it.each([
    ["sshd.service", "SSH server"],
    ["ssh@1-10.0.0.1:22.service", "SSH server"],
    ["systemd-resolved.service", "manages the network"],
    ["NetworkManager", "manages the network"],
    ["systemd-journald.service", "core system service"],
    ["dbus.service", "core system service"],
    ["user@1000.service", "core system service"],
    ["nginx.service", null],
    ["sshguard.service", null],
  ])("lockout warning for %s", (unit, words) => {
    const warning = lockoutWarning(unit);
    if (words === null) expect(warning).toBeNull();
    else expect(warning).toContain(words);
  });

  it.each([
    ["stop", "nginx.service", { title: "Stop nginx", message: "Stop nginx? Anything it provides becomes unavailable until it is started again.", button: "Stop", danger: true }],
    ["restart", "nginx.service", { title: "Restart nginx", message: "Restart nginx? It is briefly unavailable while it restarts, and open connections to it are dropped.", button: "Restart", danger: false }],
    ["disable", "nginx.service", { title: "Disable nginx", message: "Disable nginx? It will no longer start automatically when the server boots. It keeps running for now.", button: "Disable", danger: true }],
    ["start", "nginx.service", null],
    ["reload", "ssh.service", null],
    ["enable", "ssh.service", null],
  ] as const)("%s of %s asks first or runs at once", (action, unit, expected) => {
    expect(serviceConfirmation(action, unit, unit.replace(".service", ""))).toEqual(expected);
  });

  it("names the lockout risk in the title, the text and the button", () => {
    const asked = serviceConfirmation("restart", "ssh.service", "ssh")!;
    expect(asked.title).toBe("Restart ssh: lockout risk");
    expect(asked.message).toMatch(/^This is the SSH server, .*console\.\n\nRestart ssh\? It is briefly unavailable/);
    expect(asked.button).toBe("Restart anyway");
    expect(asked.danger).toBe(true);
  });

  it("keeps the last 3000 lines of a followed log", () => {
    const lines = Array.from({ length: 2999 }, (_, i) => `line ${i}`);
    const more = appendLines(lines, ["a", "b", "c"]);
    expect(more).toHaveLength(3000);
    expect(more[0]).toBe("line 2");
    expect(more[2999]).toBe("c");
  });
});

describe("listening ports", () => {
  const ports = [
    port({ id: "b", port: 443, owners: [{ name: "nginx", pid: 21 }], unit: "nginx.service" }),
    port({ id: "a", port: 443, proto: "tcp", ipv6: true, address: "::", owners: [{ name: "nginx", pid: 21 }] }),
    port({ id: "c", port: 3306, address: "127.0.0.1", exposure: "localhost", owners: [{ name: "mariadbd", pid: 400 }] }),
    port({ id: "d", port: 53, proto: "udp", address: "127.0.0.53", interface: "lo", exposure: "specific" }),
  ];

  it("filters on port, address, protocol, unit and owners", () => {
    expect(filterPorts(ports, "443").map((p) => p.id)).toEqual(["b", "a"]);
    expect(filterPorts(ports, "udp").map((p) => p.id)).toEqual(["d"]);
    expect(filterPorts(ports, "NGINX.SERVICE").map((p) => p.id)).toEqual(["b"]);
    expect(filterPorts(ports, "400").map((p) => p.id)).toEqual(["c"]);
    expect(filterPorts(ports, "127.0").map((p) => p.id)).toEqual(["c", "d"]);
  });

  it("sorts with the tie-break reversed too", () => {
    expect(sortPorts(ports, { key: "port", desc: false }).map((p) => p.id)).toEqual(["d", "a", "b", "c"]);
    expect(sortPorts(ports, { key: "port", desc: true }).map((p) => p.id)).toEqual(["c", "b", "a", "d"]);
    expect(sortPorts(ports, { key: "process", desc: false }).map((p) => p.id)).toEqual(["d", "c", "b", "a"]);
  });

  it("copies an IPv6 address in brackets and an IPv4 address plain", () => {
    expect(copiedAddress(ports[1])).toBe("[::]:443");
    expect(copiedAddress(ports[2])).toBe("127.0.0.1:3306");
  });
});

describe("first tab", () => {
  it("prefers this server's focus, then the hint, then Processes", () => {
    expect(firstTab({ serverId: "s1", tab: "services" }, "s1", "ports")).toBe("services");
    expect(firstTab({ serverId: "s2", tab: "services" }, "s1", "ports/x")).toBe("ports");
    expect(firstTab(null, "s1", "services/nginx.service")).toBe("services");
    expect(firstTab(null, "s1", "rotation")).toBe("processes");
    expect(hintedUnit("services/nginx.service")).toBe("nginx.service");
    expect(hintedUnit("services")).toBeNull();
  });
});
