import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import type { ProcessInfo, ProcessList, ServiceInfo } from "../../api/processes";
import { subscribeToasts, type Toast } from "../../ipc";
import { dispatch } from "../../ipc/bridge";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { ProcessesPage } from "./ProcessesPage";

const server = makeServer({ id: "s1", username: "alice" });
const proc = (over: Partial<ProcessInfo>): ProcessInfo => ({
  pid: 100,
  ppid: 1,
  user: "alice",
  cpu: 0,
  mem: 0,
  rssKb: 2048,
  threads: 1,
  stat: "S",
  elapsed: 65,
  name: "sleep",
  args: "sleep 1000",
  startTicks: "123456",
  isKernelThread: false,
  ...over,
});
const list: ProcessList = {
  procs: [proc({ pid: 1, name: "systemd", user: "root", args: "/sbin/init", startTicks: "1" }), proc({ cpu: 85.04 })],
  load: ["0.10", "0.20", "0.30"],
  cpuCount: 4,
  threadTotal: 2,
  me: "alice",
  protected: [1],
};
const service = (unit: string, active: string, sub: string, enabled = "enabled"): ServiceInfo => ({
  unit,
  name: unit.replace(/\.service$/, ""),
  load: "loaded",
  active,
  sub,
  description: "<b>not markup</b>",
  enabled,
  mainPid: 0,
  memory: 3_500_000,
});

let backend: FakeBackend;
let view: Rendered;
const text = () => document.body.textContent ?? "";
const channelOf = (args: Record<string, unknown>) => (args.onEvent as { $channel: number }).$channel;

beforeEach(() => {
  localStorage.clear();
  viewStore.set({ procFocus: null, devTab: null });
  backend = installBackend({
    processes_list: () => list,
    process_signal: () => ({ level: "success", title: "Process killed", message: "systemd" }),
    services_list: () => ({ kind: "systemd", services: [service("ssh.service", "active", "running"), service("broken.service", "failed", "failed", "disabled")] }),
    service_action: (args) => {
      if (args.unit === "broken.service") throw "It failed again.";
      return { ok: true, active: "active", message: "ssh restarted" };
    },
    service_inspect: () => ({ status: "<script>status</script>", logs: "one\n\ntwo\n" }),
    service_follow: () => "stream-1",
    ports_list: () => ({ kind: "ports", ports: [], limited: false }),
    pm2_discover: () => {
      throw "unknown command";
    },
  });
});

afterEach(() => view.unmount());

async function openPage() {
  view = await render(<ProcessesPage server={server} />);
  await flush();
}

describe("processes tab", () => {
  it("lists the processes with their display texts and hides the PM2 tab when discovery fails", async () => {
    await openPage();
    expect(text()).toContain("2 processes, 2 threads · load 0.10 0.20 0.30 · 4 CPUs");
    expect(byText(view.container, "td", "85.0%").className).toBe("danger-text");
    expect(text()).toContain("1m 5s");
    expect(text()).toContain("2.1 MB");
    expect(view.container.querySelector(".procs-protected")?.textContent).toBe("protected");
    expect(view.container.textContent).not.toContain("PM2");
    expect(backend.sent("pm2_discover")).toHaveLength(1);
  });

  it("asks twice before killing a protected process and sends its identity", async () => {
    await openPage();
    await click(view.container.querySelector('button[aria-label="Actions for systemd"]')!);
    await click(byText(document.body, "button", "Force kill (KILL)"));
    expect(document.querySelector(".modal")!.getAttribute("aria-label")).toBe("Protected process");
    await click(byText(document.body, "button", "Continue"));
    expect(document.querySelector(".modal")!.getAttribute("aria-label")).toBe("Send KILL to systemd anyway?");
    expect(backend.sent("process_signal")).toHaveLength(0);
    await click(byText(document.body, "button", "Yes, send KILL"));
    await flush();
    expect(backend.sent("process_signal")).toEqual([{ id: "s1", pid: 1, startTicks: "1", user: "root", name: "systemd", signal: "KILL" }]);
    expect(document.querySelector(".modal")).toBeNull();
  });

  it("remembers hidden columns under the table's key", async () => {
    await openPage();
    await click(view.container.querySelector('button[aria-label="Choose columns"]')!);
    await click(byText(document.body, "button", "User"));
    expect(localStorage.getItem("columns.processes")).toBe("[2]");
    expect([...view.container.querySelectorAll(".procs-table th")].map((th) => th.textContent)).not.toContain("User");
    expect(byText(document.body, "button", "Show all columns")).toBeTruthy();
  });
});

describe("services tab", () => {
  it("starts on the failed services of a focus request and clears it", async () => {
    viewStore.set({ procFocus: { serverId: "s1", tab: "services", failedOnly: true } });
    await openPage();
    expect(viewStore.get().procFocus).toBeNull();
    expect(view.container.querySelector('[role=radio][aria-checked=true]')!.textContent).toBe("Services");
    const rows = view.container.querySelectorAll(".services-table tbody tr");
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toContain("broken");
    expect(rows[0].textContent).toContain("<b>not markup</b>");
  });

  it("names the lockout risk before restarting ssh", async () => {
    viewStore.set({ devTab: "services" });
    await openPage();
    await click(byText(view.container, "button", "Restart"));
    expect(document.querySelector(".modal")!.getAttribute("aria-label")).toBe("Restart ssh: lockout risk");
    await click(byText(document.body, "button", "Restart anyway"));
    await flush();
    expect(backend.sent("service_action")).toEqual([{ id: "s1", unit: "ssh.service", action: "restart" }]);
  });

  it("opens the status of a unit whose restart failed, shown as text", async () => {
    let toasts: Toast[] = [];
    const stop = subscribeToasts((shown) => (toasts = [...shown]));
    onTestFinished(stop);
    viewStore.set({ devTab: "services" });
    await openPage();
    await click(byText(view.container, "button", "All 2"));
    const restart = [...view.container.querySelectorAll(".services-table .button.primary")].find((b) => b.textContent === "Restart")!;
    await click(restart);
    await click(byText(document.querySelector(".modal-foot")!, "button", "Restart"));
    await flush();
    expect(toasts.map((t) => [t.text, t.kind])).toContainEqual(["Could not restart broken: It failed again.", "error"]);
    expect(backend.sent("service_inspect")).toEqual([{ id: "s1", unit: "broken.service" }]);
    expect(document.querySelector(".service-text")!.textContent).toBe("<script>status</script>");
  });

  it("follows the unit's journal, keeps its lines and stops the stream when the dialog closes", async () => {
    viewStore.set({ devTab: "services/ssh.service" });
    await openPage();
    await click(byText(document.body, "button", "Logs"));
    expect([...document.querySelectorAll(".service-log > div")].map((d) => d.textContent)).toEqual(["one", "two"]);
    const box = [...document.querySelectorAll<HTMLInputElement>(".modal input[type=checkbox]")][0];
    await click(box);
    await flush();
    const [args] = backend.sent("service_follow");
    expect(args.unit).toBe("ssh.service");
    await act(async () => dispatch({ kind: "channel", channel: channelOf(args), message: { event: "lines", data: ["three"] } }));
    expect(document.querySelector(".service-log")!.textContent).toBe("onetwothree");
    await click(document.querySelector('.modal button[aria-label="Close"]')!);
    await flush();
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-1" }]);
  });
});
