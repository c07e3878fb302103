// Each server's connection as the front end sees it, its live metrics and the fleet snapshots.
import { fleetApi, type FleetSnapshots } from "../api/fleet";
import { serversApi, type ScannedHostKey, type Server } from "../api/servers";
import { errorText, listen, toast } from "../ipc";
import { Store } from "./store";
import { connOf, serverOf, viewStore, type ConnError, type ConnState, type Live } from "./view";

const HISTORY = 45;

function setConn(id: string, conn: ConnState): void {
  viewStore.set((s) => ({ conns: { ...s.conns, [id]: conn } }));
}

function patchServer(id: string, patch: Partial<Server>): void {
  viewStore.set((s) => ({ servers: s.servers.map((v) => (v.id === id ? { ...v, ...patch } : v)) }));
}

// The host key each server presented when it last connected in this run: the key it was
// trusted with, which the changed-identity screen shows beside the new one.
const presentedKeys = new Map<string, ScannedHostKey>();

function hostKeyChanged(id: string, jumpHost?: unknown): ConnError {
  const trustedKey = presentedKeys.get(id);
  const error: ConnError = trustedKey ? { kind: "hostKeyChanged", message: "", trustedKey } : { kind: "hostKeyChanged", message: "" };
  return typeof jumpHost === "string" && jumpHost !== "" ? { ...error, jumpHost } : error;
}

function asConnError(id: string, reason: unknown): ConnError {
  if (reason !== null && typeof reason === "object" && "kind" in reason) {
    const { kind, message, damagedTrustEntry, jumpHost } = reason as {
      kind: ConnError["kind"];
      message?: unknown;
      damagedTrustEntry?: unknown;
      jumpHost?: unknown;
    };
    if (kind === "hostKeyChanged") return hostKeyChanged(id, jumpHost);
    const error: ConnError = { kind, message: typeof message === "string" ? message : "" };
    return damagedTrustEntry === true ? { ...error, damagedTrustEntry: true } : error;
  }
  return { kind: "unreachable", message: errorText(reason) };
}

// Disconnects asked for, per server: a connect answer that arrives after its server was
// disconnected says nothing about the server any more and must not bring it back.
const disconnects = new Map<string, number>();

export async function connect(id: string): Promise<void> {
  const started = disconnects.get(id) ?? 0;
  const disconnected = () => (disconnects.get(id) ?? 0) !== started;
  setConn(id, { state: "connecting" });
  try {
    const info = await serversApi.connect(id);
    if (disconnected()) return;
    if (info.hostKey) presentedKeys.set(id, info.hostKey);
    setConn(id, { state: "connected", sudoMode: info.sudoMode });
    patchServer(id, info.osName ? { status: "Connected", osName: info.osName } : { status: "Connected" });
  } catch (reason) {
    if (disconnected()) return;
    setConn(id, { state: "error", error: asConnError(id, reason) });
  }
}

export async function disconnect(id: string): Promise<void> {
  disconnects.set(id, (disconnects.get(id) ?? 0) + 1);
  await serversApi.disconnect(id).catch(() => {});
  setConn(id, { state: "idle" });
  patchServer(id, { status: "Disconnected" });
}

export function isBusyOrConnected(id: string): boolean {
  const state = connOf(viewStore.get(), id).state;
  return state === "connecting" || state === "connected";
}

export interface ConnectionChange {
  id: string;
  // "hostKeyChanged": a reconnect met another host key, and the back end stopped reconnecting.
  state: "lost" | "reconnecting" | "restored" | "hostKeyChanged";
  error?: string | null;
  // With "hostKeyChanged": the jump host whose key changed, when it is not the server's own.
  jumpHost?: string | null;
}

export function handleConnectionChanged(change: ConnectionChange): void {
  const view = viewStore.get();
  const current = view.conns[change.id];
  if (!current || current.state === "idle") return;
  switch (change.state) {
    case "restored":
      void connect(change.id);
      return;
    case "reconnecting":
      if (current.state !== "connecting") setConn(change.id, { state: "connecting" });
      return;
    case "hostKeyChanged": {
      setConn(change.id, { state: "error", error: hostKeyChanged(change.id, change.jumpHost) });
      const name = serverOf(view, change.id)?.name ?? "A server";
      const whose = change.jumpHost ? `the identity (host key) of its jump host ${change.jumpHost}` : "the server's identity (host key)";
      toast(`${name}: ${whose} has changed`, "info");
      return;
    }
    case "lost": {
      setConn(change.id, {
        state: "error",
        error: { kind: "unreachable", message: change.error || "The SSH connection was lost." },
      });
      const name = serverOf(view, change.id)?.name ?? "A server";
      toast(`${name}: the connection was lost`, "error");
      return;
    }
  }
}

function appendCapped(list: number[], value: number): number[] {
  return [...list, value].slice(-HISTORY);
}

// Polls overview_metrics of every connected server, one request per server at a time.
export function startLivePoll(interval = 4000): () => void {
  const inFlight = new Set<string>();
  let stopped = false;
  const record = (id: string, change: (live: Live) => Live) =>
    viewStore.set((s) => ({ live: { ...s.live, [id]: change(s.live[id] ?? { cpu: [], mem: [] }) } }));
  const tick = () => {
    const view = viewStore.get();
    for (const [id, conn] of Object.entries(view.conns)) {
      if (conn.state !== "connected" || inFlight.has(id)) continue;
      inFlight.add(id);
      fleetApi
        .metrics(id)
        .then((metrics) => {
          if (stopped) return;
          const memPercent = metrics.memTotal > 0 ? (metrics.memUsed / metrics.memTotal) * 100 : 0;
          record(id, (live) => ({
            metrics,
            cpu: typeof metrics.cpuPercent === "number" ? appendCapped(live.cpu, metrics.cpuPercent) : live.cpu,
            mem: appendCapped(live.mem, memPercent),
          }));
        })
        .catch((reason) => {
          if (!stopped) record(id, (live) => ({ ...live, error: errorText(reason) }));
        })
        .finally(() => inFlight.delete(id));
    }
  };
  tick();
  const timer = setInterval(tick, interval);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

// The background collector watches exactly the open server tabs.
export function startFleetWatch(): () => void {
  let tabs: string[] | null = null;
  const sync = () => {
    const next = viewStore.get().tabs;
    if (next === tabs) return;
    tabs = next;
    fleetApi.watch([...next]).catch(() => {});
  };
  sync();
  return viewStore.subscribe(sync);
}

export const fleetStore = new Store<{ snapshots: FleetSnapshots }>({ snapshots: {} });

// The next map with every snapshot that did not change kept as it was, or the current map when
// none did: each collector pass sends the whole fleet, and the library then draws again only the
// cards whose readings changed (none at all while nothing is connected).
export function mergeSnapshots(current: FleetSnapshots, next: FleetSnapshots): FleetSnapshots {
  let changed = Object.keys(current).length !== Object.keys(next).length;
  const merged: FleetSnapshots = {};
  for (const [id, snapshot] of Object.entries(next)) {
    const before = current[id];
    if (before !== undefined && JSON.stringify(before) === JSON.stringify(snapshot)) merged[id] = before;
    else {
      merged[id] = snapshot;
      changed = true;
    }
  }
  return changed ? merged : current;
}

function setSnapshots(next: FleetSnapshots): void {
  const current = fleetStore.get().snapshots;
  const merged = mergeSnapshots(current, next);
  if (merged !== current) fleetStore.set({ snapshots: merged });
}

let fleetStarted = false;

// Once, when the library view is first built.
export function startFleetSnapshots(): void {
  if (fleetStarted) return;
  fleetStarted = true;
  // An update that comes while the first read is on its way is newer than its answer.
  let updated = false;
  fleetApi
    .snapshots()
    .then((snapshots) => !updated && setSnapshots(snapshots))
    .catch(() => {});
  void listen<FleetSnapshots>("fleet-update", (e) => {
    updated = true;
    setSnapshots(e.payload ?? {});
  });
}
