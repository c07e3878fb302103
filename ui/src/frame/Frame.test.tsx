import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeServer } from "../state/fixtures";
import { flush, render, type Rendered } from "../state/render";
import { installBackend, type FakeBackend } from "../state/test_backend";
import { viewStore } from "../state/view";
import { Frame } from "./Frame";
import { frameAnswers } from "../state/frame_answers";
import { toast } from "../ipc";

// The test document paints no frames; the column widths wait for one.
vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));

let backend: FakeBackend;
let view: Rendered;

beforeAll(async () => {
  backend = installBackend({
    ...frameAnswers,
    servers_list: () => [makeServer({ id: "a", name: "web-1" })],
    server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "" }),
  });
  view = await render(<Frame />);
  await flush();
});

afterAll(() => view.unmount());

describe("frame start-up", () => {
  it("applies the theme and handles the start links once the library is in", async () => {
    await vi.waitFor(() => expect(viewStore.get().active).toBe("page:activity"));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(document.documentElement.style.getPropertyValue("--accent")).toBe("rgb(118, 140, 255)");
    const order = backend.calls.map((c) => c.cmd);
    expect(order.indexOf("servers_list")).toBeLessThan(order.indexOf("plugin:deep-link|get_current"));
  });

  it("shows the firing alerts and no lock button while the lock is not required", () => {
    const bar = view.container.querySelector(".topbar")!;
    expect(bar.querySelector("button[aria-label='Lock Quarn']")).toBeNull();
    expect(bar.textContent).toContain("Alerts2");
  });

  it("opens a server from the tray only when the library has it", async () => {
    backend.emit("tray-open-server", "missing");
    backend.emit("tray-open-server", "a");
    await vi.waitFor(() => expect(backend.sent("server_connect")).toEqual([{ id: "a" }]));
    expect(viewStore.get().tabs).toEqual(["a"]);
  });
});

describe("frame while locked", () => {
  it("makes everything behind the lock inert, keeps every key from it and holds the notices", async () => {
    backend.answers.lock_unlock = () => false;
    const heard: string[] = [];
    const hear = (e: KeyboardEvent) => heard.push(`${e.key}@${(e.target as Element).className}`);
    window.addEventListener("keydown", hear);
    try {
      backend.emit("app-lock", true);
      const veil = await vi.waitFor(() => {
        const found = document.querySelector<HTMLElement>(".lock-veil");
        expect(found).not.toBeNull();
        return found!;
      });
      const frame = view.container.querySelector<HTMLElement>(".frame")!;
      expect(frame.hasAttribute("inert")).toBe(true);
      expect(frame.contains(veil)).toBe(false);

      // The veil still moves the window, and a double click on it maximises or restores it.
      const windowCalls = () => backend.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith("plugin:window|"));
      const before = windowCalls().length;
      veil.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
      veil.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
      expect(windowCalls().slice(before)).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);

      // A key aimed at the page behind goes nowhere and does nothing.
      const behind = frame.querySelector<HTMLButtonElement>(".topbar button")!;
      const typed = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
      behind.dispatchEvent(typed);
      expect(typed.defaultPrevented).toBe(true);

      // Focus put behind the veil comes back to the lock; Tab stays within it.
      const unlock = await vi.waitFor(() => {
        const button = veil.querySelector<HTMLButtonElement>("button:not([disabled])");
        expect(button).not.toBeNull();
        return button!;
      });
      behind.focus();
      expect(veil.contains(document.activeElement)).toBe(true);
      for (const shiftKey of [false, true, false]) {
        const tab = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
        document.activeElement!.dispatchEvent(tab);
        expect(tab.defaultPrevented).toBe(true);
        expect(document.activeElement).toBe(unlock);
      }
      // Escape on the lock itself neither dismisses it nor reaches an open dialog's listener.
      const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      unlock.dispatchEvent(escape);
      expect(escape.defaultPrevented).toBe(true);
      expect(heard).toEqual([]);

      // A notice that comes while locked shows only after unlocking.
      toast("Backup finished", "ok");
      await flush();
      expect(view.container.querySelector(".toasts")!.textContent).toBe("");
      backend.emit("app-lock", false);
      await vi.waitFor(() => expect(document.querySelector(".lock-veil")).toBeNull());
      expect(frame.hasAttribute("inert")).toBe(false);
      await vi.waitFor(() => expect(view.container.querySelector(".toasts")!.textContent).toBe("Backup finished"));
    } finally {
      window.removeEventListener("keydown", hear);
    }
  });
});
