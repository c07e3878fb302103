import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeServer } from "../state/fixtures";
import type { Rendered } from "../state/render";
import type { FakeBackend } from "../state/test_backend";

let backend: FakeBackend;
let view: Rendered | undefined;

const answers = {
  settings_get: () => ({ themeMode: "Dark", accentHex: "#12345", requireUnlock: false, askBeforeQuitting: true, autoDownloadUpdates: false }),
  tasks_list: () => [],
  lock_state: () => false,
  alerts_state: () => ({ rules: [], firing: [1, 2] }),
  tunnels_list: () => ({ tunnels: [], active: [], busy: [], errors: {} }),
  "plugin:deep-link|get_current": () => ["quarn://page/activity"],
  "plugin:app|version": () => "1.0.0",
  activity_list: () => [],
  fleet_watch: () => null,
  fleet_snapshots: () => ({}),
  dev_startup_route: () => null,
};

let flush: () => Promise<void>;

// Each test starts the front end afresh in a new module graph, the fake back end included.
async function startFrame(extra: Record<string, (args: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const testing = await import("../state/render");
  flush = testing.flush;
  backend = (await import("../state/test_backend")).installBackend({ ...answers, ...extra });
  const { Frame } = await import("./Frame");
  view = await testing.render(<Frame />);
  await flush();
  return (await import("../state/view")).viewStore;
}

beforeEach(() => {
  document.documentElement.removeAttribute("data-theme");
});

afterEach(() => view?.unmount());

describe("frame start-up", () => {
  it("shows the library's failure instead of any view and handles no links", async () => {
    await startFrame({
      servers_list: () => {
        throw "Could not read servers.json: Permission denied";
      },
    });
    expect(view!.container.querySelector(".main .error-box")?.textContent).toBe("Could not read servers.json: Permission denied");
    expect(backend.sent("plugin:deep-link|get_current")).toEqual([]);
    expect(view!.container.querySelector(".topbar")).not.toBeNull();
  });

  it("applies the theme, handles the start links after the library, and follows the tray", async () => {
    const store = await startFrame({ servers_list: () => [makeServer({ id: "a", name: "web-1" })], server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "" }) });
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(document.documentElement.style.getPropertyValue("--accent")).toBe("rgb(118, 140, 255)");
    expect(store.get().active).toBe("page:activity");
    const order = backend.calls.map((c) => c.cmd);
    expect(order.indexOf("servers_list")).toBeLessThan(order.indexOf("plugin:deep-link|get_current"));

    backend.emit("tray-open-server", "missing");
    backend.emit("tray-open-server", "a");
    await flush();
    expect(store.get().tabs).toEqual(["a"]);
    expect(backend.sent("server_connect")).toEqual([{ id: "a" }]);
  });

  it("shows the firing alerts and no lock button while the lock is not required", async () => {
    await startFrame({ servers_list: () => [] });
    const bar = view!.container.querySelector(".topbar")!;
    expect(bar.querySelector("button[aria-label='Lock Quarn']")).toBeNull();
    expect(bar.textContent).toContain("Alerts2");
    expect(view!.container.textContent).toContain("No servers yet");
  });
});
