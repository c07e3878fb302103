import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FleetSnapshots } from "../api/fleet";
import { subscribeToasts, type Toast } from "../ipc";
import {
  connect,
  disconnect,
  fleetStore,
  handleConnectionChanged,
  mergeSnapshots,
  startFleetSnapshots,
  startLivePoll,
} from "./connection";
import { makeServer } from "./fixtures";
import { deferredAnswer, installBackend, settle, type FakeBackend, type Pending } from "./test_backend";
import { initialViewState, viewStore } from "./view";

let backend: FakeBackend;
let toasts: readonly Toast[] = [];
let unsubscribe: () => void;

beforeEach(() => {
  viewStore.set(initialViewState());
  backend = installBackend({ server_connect: () => ({ sudoMode: "passwordless", hostKey: null, osName: "" }) });
  unsubscribe = subscribeToasts((t) => (toasts = t));
});

afterEach(() => unsubscribe());

describe("connect", () => {
  it("keeps the offer to forget a damaged trust entry with the back end's sentence", async () => {
    const damaged = {
      kind: "unreachable",
      message: "The trust file /d/known_hosts holds a damaged entry for this server on line 2.",
      damagedTrustEntry: true,
    };
    backend.answers.server_connect = () => {
      throw damaged;
    };
    await connect("s");
    expect(viewStore.get().conns.s).toEqual({ state: "error", error: damaged });
    backend.answers.server_connect = () => {
      throw { kind: "unreachable", message: "Connection refused", damagedTrustEntry: "yes" };
    };
    await connect("s");
    expect(viewStore.get().conns.s).toEqual({ state: "error", error: { kind: "unreachable", message: "Connection refused" } });
  });
});

describe("connection-changed", () => {
  it("ignores servers this front end never connected", async () => {
    handleConnectionChanged({ id: "a", state: "lost", error: "gone" });
    handleConnectionChanged({ id: "a", state: "restored" });
    await settle();
    expect(viewStore.get().conns.a).toBeUndefined();
    expect(backend.calls).toEqual([]);
  });

  it("marks a lost server unreachable with the default sentence and toasts once", () => {
    viewStore.set({ servers: [makeServer({ id: "a", name: "db-2" })], conns: { a: { state: "connected", sudoMode: "root" } } });
    handleConnectionChanged({ id: "a", state: "lost" });
    expect(viewStore.get().conns.a).toEqual({
      state: "error",
      error: { kind: "unreachable", message: "The SSH connection was lost." },
    });
    expect(toasts.map((t) => [t.text, t.kind])).toContainEqual(["db-2: the connection was lost", "error"]);
  });

  it("names an unknown server 'A server' and keeps the back end's reason", () => {
    viewStore.set({ conns: { z: { state: "connected", sudoMode: "root" } } });
    handleConnectionChanged({ id: "z", state: "lost", error: "Broken pipe" });
    expect(viewStore.get().conns.z).toMatchObject({ error: { message: "Broken pipe" } });
    expect(toasts.map((t) => t.text)).toContain("A server: the connection was lost");
  });

  it("a changed host key met while reconnecting shows the changed identity with the key trusted so far", async () => {
    const trusted = { fingerprint: "SHA256:old (ED25519)", knownHostsLine: "[h]:2222 ssh-ed25519 AAAA" };
    backend.answers.server_connect = () => ({ sudoMode: "root", hostKey: trusted, osName: "" });
    viewStore.set({ servers: [makeServer({ id: "k", name: "web-1" })] });
    await connect("k");
    handleConnectionChanged({ id: "k", state: "reconnecting" });
    handleConnectionChanged({
      id: "k",
      state: "hostKeyChanged",
      error: "The server's identity (host key) has changed since you last connected.",
    });
    expect(viewStore.get().conns.k).toEqual({
      state: "error",
      error: { kind: "hostKeyChanged", message: "", trustedKey: trusted },
    });
    expect(toasts.map((t) => t.text)).toContain("web-1: the server's identity (host key) has changed");
    // A fresh connect that meets the changed key shows the same.
    backend.answers.server_connect = () => Promise.reject({ kind: "hostKeyChanged" });
    await connect("k");
    expect(viewStore.get().conns.k).toEqual({
      state: "error",
      error: { kind: "hostKeyChanged", message: "", trustedKey: trusted },
    });
    // The jump host's key changed: the error names it, from a connect and from a reconnect.
    backend.answers.server_connect = () => Promise.reject({ kind: "hostKeyChanged", jumpHost: "bastion" });
    await connect("k");
    expect(viewStore.get().conns.k).toEqual({
      state: "error",
      error: { kind: "hostKeyChanged", message: "", trustedKey: trusted, jumpHost: "bastion" },
    });
    viewStore.set({ conns: { k: { state: "connecting" } } });
    handleConnectionChanged({ id: "k", state: "hostKeyChanged", error: "x", jumpHost: "bastion" });
    expect(viewStore.get().conns.k).toMatchObject({ state: "error", error: { jumpHost: "bastion" } });
    expect(toasts.map((t) => t.text)).toContain("web-1: the identity (host key) of its jump host bastion has changed");
  });

  it("reconnecting shows connecting; restored connects again", async () => {
    viewStore.set({ conns: { a: { state: "error", error: { kind: "unreachable" } } } });
    handleConnectionChanged({ id: "a", state: "reconnecting" });
    expect(viewStore.get().conns.a).toEqual({ state: "connecting" });
    handleConnectionChanged({ id: "a", state: "restored" });
    await settle();
    expect(backend.sent("server_connect")).toEqual([{ id: "a" }]);
    expect(viewStore.get().conns.a).toEqual({ state: "connected", sudoMode: "passwordless" });
  });
});

describe("connect and disconnect", () => {
  it.each([
    ["connected", (p: Pending) => p.resolve({ sudoMode: "root", hostKey: null, osName: "Debian" })],
    [
      "failed",
      (p: Pending) => p.reject({ kind: "unreachable", message: "The connection was closed while it was being opened." }),
    ],
  ])("a connect answer (%s) that arrives after a disconnect leaves the server idle", async (_, answer) => {
    viewStore.set({ servers: [makeServer({ id: "a", name: "db-2" })] });
    const connects: Pending[] = [];
    backend.answers.server_connect = deferredAnswer(connects);
    const connecting = connect("a");
    await settle();
    expect(viewStore.get().conns.a).toEqual({ state: "connecting" });
    await disconnect("a");
    answer(connects[0]);
    await connecting;
    await settle();
    expect(viewStore.get().conns.a).toEqual({ state: "idle" });
    expect(viewStore.get().servers[0]).toMatchObject({ status: "Disconnected" });
    expect(viewStore.get().servers[0].osName).not.toBe("Debian");

    // A connect started after the disconnect writes its answer as before.
    const again = connect("a");
    await settle();
    connects[1].resolve({ sudoMode: "root", hostKey: null, osName: "Debian" });
    await again;
    expect(viewStore.get().conns.a).toEqual({ state: "connected", sudoMode: "root" });
  });
});

describe("live metrics poll", () => {
  it("keeps 45 samples, computes memory percent, and skips a server with a poll in flight", async () => {
    vi.useFakeTimers();
    let cpu = 0;
    let release: (() => void) | null = null;
    backend.answers.overview_metrics = ({ id }) =>
      id === "slow"
        ? new Promise((resolve) => (release = () => resolve({ memUsed: 0, memTotal: 0, cores: 1 })))
        : { cpuPercent: ++cpu, memUsed: 1, memTotal: 4, cores: 2 };
    viewStore.set({
      conns: { a: { state: "connected", sudoMode: "root" }, slow: { state: "connected", sudoMode: "root" } },
    });
    const stop = startLivePoll(10);
    for (let i = 0; i < 50; i++) await vi.advanceTimersByTimeAsync(10);
    const live = viewStore.get().live.a;
    expect(live.cpu).toHaveLength(45);
    expect(live.cpu[44]).toBe(cpu);
    expect(live.mem.every((m) => m === 25)).toBe(true);
    expect(backend.sent("overview_metrics").filter((a) => a.id === "slow")).toHaveLength(1);
    release!();
    await vi.advanceTimersByTimeAsync(0);
    expect(viewStore.get().live.slow.mem).toEqual([0]);
    stop();
    vi.useRealTimers();
  });
});

describe("live metrics poll errors", () => {
  it("a failed poll shows its error and keeps the metrics; the next success clears the error", async () => {
    vi.useFakeTimers();
    const answers: (() => unknown)[] = [
      () => ({ cpuPercent: 5, memUsed: 1, memTotal: 2, cores: 2 }),
      () => {
        throw "The server returned incomplete metrics.";
      },
      () => ({ cpuPercent: 7, memUsed: 1, memTotal: 2, cores: 2 }),
    ];
    backend.answers.overview_metrics = () => answers.shift()!();
    viewStore.set({ conns: { a: { state: "connected", sudoMode: "root" } } });
    const stop = startLivePoll(10);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(viewStore.get().live.a.error).toBe("The server returned incomplete metrics.");
    expect(viewStore.get().live.a.cpu).toEqual([5]);
    await vi.advanceTimersByTimeAsync(10);
    expect(viewStore.get().live.a.error).toBeUndefined();
    expect(viewStore.get().live.a.cpu).toEqual([5, 7]);
    stop();
    vi.useRealTimers();
  });
});

describe("fleet snapshots", () => {
  it("an update that comes before the first read's answer is not replaced by it", async () => {
    const reads: Pending[] = [];
    backend.answers.fleet_snapshots = deferredAnswer(reads);
    startFleetSnapshots();
    await settle();
    backend.emit("fleet-update", { a: { cores: 4 } });
    reads[0].resolve({ a: { cores: 2 } });
    await settle();
    expect(fleetStore.get().snapshots).toEqual({ a: { cores: 4 } });
  });

  it("keeps what did not change, so that only the changed servers draw again", () => {
    const current = { a: { latest: { cpu: 1, disk: 2, rx: 3, tx: 4 } }, b: { failedUnits: 0 } } as unknown as FleetSnapshots;
    const same = JSON.parse(JSON.stringify(current)) as FleetSnapshots;
    expect(mergeSnapshots(current, same)).toBe(current);
    expect(mergeSnapshots({}, {})).toEqual({});
    const next = { ...same, b: { failedUnits: 2 } } as unknown as FleetSnapshots;
    const merged = mergeSnapshots(current, next);
    expect(merged).toEqual(next);
    expect(merged.a).toBe(current.a);
    expect(merged.b).not.toBe(current.b);
    const gone = mergeSnapshots(current, { a: same.a });
    expect(Object.keys(gone)).toEqual(["a"]);
  });
});
