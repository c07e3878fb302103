import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Pm2DiscoverReply, Pm2Process } from "../../api/pm2";
import { dispatch } from "../../ipc/bridge";
import { makeServer } from "../../state/fixtures";
import { clearPm2Discoveries } from "../../state/pm2_discovery";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { Pm2Tab } from "./Pm2Tab";
import { isEcosystemFile, memoryText, ownerOptions, statusLine, uptimeText } from "./pm2_view";

const server = makeServer({ id: "s1", username: "alice" });
const discovery = (over: Partial<Pm2DiscoverReply> = {}): Pm2DiscoverReply => ({
  owners: [
    { user: "alice", home: "/home/alice", processes: 0 },
    { user: "app", home: "/home/app", processes: 3 },
  ],
  binaries: [{ user: "", path: "/usr/local/bin/pm2", version: "7.0.4" }],
  hasNode: true,
  me: "alice",
  complete: true,
  canSudo: true,
  defaultOwner: "app",
  binariesFor: [
    ["alice", "/usr/local/bin/pm2", "7.0.4"],
    ["app", "/usr/local/bin/pm2", "7.0.4"],
  ],
  ...over,
});
const app = (over: Partial<Pm2Process>): Pm2Process => ({
  pmId: 0,
  name: "api",
  status: "online",
  pid: 10,
  cpu: 1.25,
  memory: 61_722_624,
  restarts: 0,
  unstableRestarts: 0,
  uptimeSince: Date.now() - 90_000,
  mode: "fork",
  instances: 1,
  script: "/srv/api.js",
  cwd: "/srv",
  nodeVersion: "18.20.4",
  outLog: "/home/app/.pm2/logs/api-out.log",
  errLog: "",
  watch: false,
  version: "1.0.0",
  ...over,
});
const channelOf = (args: Record<string, unknown>) => (args.onEvent as { $channel: number }).$channel;

let backend: FakeBackend;
let view: Rendered;
let answer: Pm2DiscoverReply;

beforeEach(() => {
  clearPm2Discoveries();
  viewStore.set({ active: "s1" });
  answer = discovery();
  backend = installBackend({
    pm2_discover: () => answer,
    pm2_list: () => ({
      apps: [],
      grouped: [app({}), app({ name: "web", mode: "cluster", instances: 2, cpu: 7 }), app({ name: "old", status: "stopped", uptimeSince: null })],
      bootEnabled: false,
    }),
    pm2_action: () => null,
    pm2_log_follow: () => "stream-1",
    stream_stop: () => null,
  });
});

afterEach(() => view.unmount());

const text = () => document.body.textContent ?? "";

describe("PM2 tab", () => {
  it("selects the busiest owner, lists grouped rows and sends restart for Start", async () => {
    view = await render(<Pm2Tab server={server} />);
    await flush();
    expect(backend.sent("pm2_list")).toEqual([{ id: "s1", owner: "app" }]);
    expect(text()).toContain("PM2 7.0.4 · user app · 2 of 3 processes online");
    expect(view.container.querySelector("select")!.textContent).toBe("aliceapp · 3");
    expect(text()).toContain("cluster ×2");
    expect(text()).toContain("61.7 MB");
    expect(text()).toContain("Not started on boot");
    const stopped = byText(view.container, "strong", "old").closest("tr")!;
    expect(stopped.querySelector('button[aria-label="Stop"]')).toBeNull();
    await click(stopped.querySelector('button[aria-label="Start"]')!);
    await flush();
    expect(backend.sent("pm2_action")).toEqual([{ id: "s1", owner: "app", verb: "restart", name: "old" }]);
  });

  it("offers reload and scaling only for a cluster, and closes the More menu when the pointer leaves it", async () => {
    view = await render(<Pm2Tab server={server} />);
    await flush();
    const more = (name: string) => click(byText(view.container, "strong", name).closest("tr")!.querySelector('button[aria-label="More"]')!);
    const menu = () => view.container.querySelector<HTMLElement>("[role=menu]");
    const entries = () => [...menu()!.querySelectorAll("[role=menuitem]")].map((b) => b.textContent);
    await more("api");
    expect(entries()).toEqual(["Restart", "Flush logs", "Copy script path", "Delete from PM2…"]);
    await more("api");
    await more("web");
    expect(entries()).toEqual([
      "Restart", "Reload (zero downtime)", "Scale to 1 instance", "Scale to 2 instances", "Scale to 4 instances", "Scale to 8 instances",
      "Flush logs", "Copy script path", "Delete from PM2…",
    ]);
    const item = menu()!.querySelector("[role=menuitem]")!;
    await act(async () => item.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, relatedTarget: view.container })));
    expect(menu()).not.toBeNull();
    await act(async () => item.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: view.container })));
    expect(menu()).toBeNull();
    expect(backend.sent("pm2_action")).toEqual([]);
  });

  it("opens logs, shows a read failure and calls nothing for an empty error log", async () => {
    view = await render(<Pm2Tab server={server} />);
    await flush();
    await click(byText(view.container, "strong", "api").closest("tr")!.querySelector('button[aria-label="Logs"]')!);
    await flush();
    const [args] = backend.sent("pm2_log_follow");
    expect(args).toMatchObject({ owner: "app", path: "/home/app/.pm2/logs/api-out.log" });
    await act(async () => dispatch({ kind: "channel", channel: channelOf(args), message: { event: "lines", data: ["hello"] } }));
    await act(async () => dispatch({ kind: "channel", channel: channelOf(args), message: { event: "exit", data: 1 } }));
    expect(text()).toContain("hello");
    expect(text()).toContain("The log could not be read (exit 1).");
    await click(byText(document.body, "button", "Errors"));
    await flush();
    expect(text()).toContain("This app has no log file.");
    expect(backend.sent("pm2_log_follow")).toHaveLength(1);
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-1" }]);
  });

  it("lists every 5 s only while the tab is on screen, one list at a time", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const hidden = vi.spyOn(document, "visibilityState", "get");
    try {
      view = await render(<Pm2Tab server={server} />);
      await flush();
      const pending: Pending[] = [];
      const first = backend.answers.pm2_list;
      backend.answers.pm2_list = deferredAnswer(pending);
      const lists = () => backend.sent("pm2_list").length;
      const tick = async (ms: number) => {
        await act(() => vi.advanceTimersByTime(ms));
        await flush();
      };
      await tick(5000);
      expect(lists()).toBe(2);
      await tick(15000);
      expect(lists()).toBe(2);
      await act(async () => pending[0].resolve(first({})));
      await tick(5000);
      expect(lists()).toBe(3);
      await act(async () => pending[1].resolve(first({})));
      act(() => viewStore.set({ active: "library" }));
      await tick(20000);
      expect(lists()).toBe(3);
      act(() => viewStore.set({ active: "s1" }));
      hidden.mockReturnValue("hidden");
      await tick(20000);
      expect(lists()).toBe(3);
      hidden.mockReturnValue("visible");
      await tick(5000);
      expect(lists()).toBe(4);
      await act(async () => pending[2].resolve(first({})));
    } finally {
      hidden.mockRestore();
      vi.useRealTimers();
    }
  });

  it("offers the install when the owner has no program", async () => {
    answer = discovery({ binaries: [], binariesFor: [], owners: [{ user: "alice", home: "/home/alice", processes: 0 }], defaultOwner: "alice" });
    view = await render(<Pm2Tab server={server} />);
    await flush();
    expect(text()).toContain("PM2 isn't installed on this server");
    expect(text()).toContain("Install PM2");
    expect(view.container.querySelector("select")).toBeNull();
    expect(backend.sent("pm2_list")).toHaveLength(0);
  });
});

describe("PM2 view texts", () => {
  it("writes sizes, uptimes and the status line", () => {
    expect(memoryText(0)).toBe("0 B");
    expect(memoryText(999)).toBe("999 B");
    expect(memoryText(1000)).toBe("1.0 KB");
    expect(memoryText(Number.NaN)).toBe("0 B");
    expect(uptimeText(null, 1000)).toBe("—");
    expect(uptimeText(5000, 1000)).toBe("0s");
    expect(uptimeText(1, 1 + 3_600_000 * 25)).toBe("1d");
    const d = discovery({ binariesFor: [["alice", "/usr/local/bin/pm2", "7.0.4"]] });
    expect(statusLine(d, "app", null)).toBe("No PM2 that app can safely use (only their own or a system-wide one)");
    expect(statusLine(d, "alice", [])).toBe("PM2 7.0.4 · user alice · 0 of 0 processes online");
    expect(ownerOptions(discovery({ owners: [{ user: "alice", home: "", processes: 0 }] }), "alice")).toBeNull();
    expect(ownerOptions(discovery({ owners: [{ user: "root", home: "", processes: 0 }] }), "alice")).toEqual([["root", "root"]]);
    expect(isEcosystemFile("/srv/ecosystem.config.js")).toBe(true);
    expect(isEcosystemFile("/srv/app.yml")).toBe(true);
    expect(isEcosystemFile("/srv/app.js")).toBe(false);
  });
});
