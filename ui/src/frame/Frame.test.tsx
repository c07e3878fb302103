import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeServer } from "../state/fixtures";
import { flush, render, type Rendered } from "../state/render";
import { installBackend, type FakeBackend } from "../state/test_backend";
import { viewStore } from "../state/view";
import { Frame } from "./Frame";
import { frameAnswers } from "../state/frame_answers";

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
