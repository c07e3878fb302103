import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HistoryPoint, LiveMetrics, OverviewInfo } from "../../api/fleet";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { initialViewState, viewStore } from "../../state/view";
import { quickState } from "../quick-actions/quick_fixtures";
import { OverviewPage } from "./OverviewPage";

const server = makeServer({ id: "s1" });
const info = (serverTime: string) => ({ hostname: "web-1", os: "Debian 12", kernel: "6.1", arch: "x86_64", isRoot: true, cpuModel: "", virt: "kvm", initSystem: "systemd", packageManager: "apt", privateIps: [], timezone: "UTC", serverTime, hasDocker: false }) as OverviewInfo;
const metrics = { cpuPercent: 5, cores: 2, load1: 0, load5: 0, load15: 0, memTotal: 100, memUsed: 50, swapTotal: 0, swapUsed: 0, uptime: 60, processes: 9, sessions: 1, bootTime: 0, disks: [] } as LiveMetrics;
const points = (n: number) => Array.from({ length: n }, (_, t) => ({ t, cpu: 1, mem: 1, disk: 1, rx: 0, tx: 0, read: 0, write: 0 }) as HistoryPoint);

let backend: FakeBackend;
let view: Rendered;
let infoReads: Pending[];
let historyReads: Pending[];

beforeEach(async () => {
  viewStore.set({ ...initialViewState(), servers: [server], conns: { s1: { state: "connected", sudoMode: "root" } }, loaded: true });
  infoReads = [];
  historyReads = [];
  backend = installBackend({
    overview_info: deferredAnswer(infoReads),
    fleet_history: deferredAnswer(historyReads),
    overview_metrics: () => metrics,
    overview_services: () => ({ units: [], docker: false, firewall: null }),
    pm2_discover: () => ({ defaultOwner: null }),
  });
  view = await render(<OverviewPage server={server} />);
  await flush();
});

afterEach(() => view.unmount());

describe("overview answers out of order", () => {
  it("keeps the facts of the newest read when the first read is answered after a refresh's", async () => {
    await click(byText(view.container, "button", "Refresh"));
    await flush();
    expect(infoReads).toHaveLength(2);
    infoReads[1].resolve(info("10:01"));
    await flush();
    infoReads[0].resolve(info("10:00"));
    await flush();
    expect(byText(view.container, "dt", "Server time").nextElementSibling!.textContent).toBe("10:01");
  });

  it("keeps the history of the newest read when fleet updates overlap", async () => {
    backend.emit("fleet-update", {});
    await flush();
    expect(historyReads).toHaveLength(2);
    historyReads[1].resolve(points(3));
    await flush();
    historyReads[0].resolve(points(2));
    await flush();
    expect(view.container.textContent).toContain("3 samples");
  });
});

describe("overview's Security and health card", () => {
  it("reads the quick state but never the public address, which it does not show", async () => {
    view.unmount();
    backend = installBackend({
      overview_info: deferredAnswer(infoReads),
      fleet_history: deferredAnswer(historyReads),
      overview_metrics: () => metrics,
      overview_services: () => ({ units: [], docker: false, firewall: null }),
      pm2_discover: () => ({ defaultOwner: null }),
      quick_state: () => ({ state: quickState(), canSudo: true, note: null }),
      quick_public_ip: () => "203.0.113.7",
    });
    view = await render(<OverviewPage server={server} />);
    await flush();
    infoReads.at(-1)!.resolve(info("10:00"));
    await flush();
    expect(backend.sent("quick_state")).toHaveLength(1);
    expect(view.container.textContent).toContain("Etc/UTC");
    expect(backend.sent("quick_public_ip")).toHaveLength(0);
  });
});
