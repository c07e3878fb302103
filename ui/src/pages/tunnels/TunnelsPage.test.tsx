import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { TunnelsList } from "../../api/tunnels";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { initialViewState, viewStore } from "../../state/view";
import { TunnelsPage } from "./TunnelsPage";

const server = { id: "s1", name: "web" } as never;
let state: TunnelsList;
let backend: FakeBackend;
let view: Rendered;

beforeEach(async () => {
  viewStore.set({ ...initialViewState(), servers: [server], loaded: true });
  state = {
    tunnels: [
      { id: "a", name: "db", serverId: "s1", kind: "Local", localPort: 15432, targetHost: "127.0.0.1", targetPort: 5432, remotePort: 0, autoStart: false },
      { id: "b", name: "old", serverId: "gone", kind: "Remote", localPort: 0, targetHost: "h", targetPort: 3000, remotePort: 8080, autoStart: false },
    ],
    active: ["a"],
    busy: [],
    errors: { a: "Port 15432 is already in use." },
  };
  backend = installBackend({
    tunnels_list: () => state,
    tunnel_stop: () => null,
    tunnel_free_port: (args) => (args.from as number) + 1,
    tunnel_save: () => {
      throw "This server is no longer in the library.";
    },
  });
  view = await render(<TunnelsPage />);
  await flush();
});

afterEach(() => view.unmount());

const rowOf = (name: string) => [...view.container.querySelectorAll("tbody tr")].find((r) => r.textContent!.includes(name))!;

describe("tunnels page", () => {
  it("shows each row's state and reloads only on tunnels-changed", async () => {
    const running = rowOf("db");
    expect(running.textContent).toContain("Port 15432 is already in use.");
    expect(byText(running, "button", "Stop")).toBeTruthy();
    expect(running.querySelector("[title='Copy the local address']")).toBeTruthy();
    const orphan = rowOf("old");
    expect(orphan.textContent).toContain("deleted server");
    expect(orphan.textContent).toContain("server:8080 → h:3000");
    expect((byText(orphan, "button", "Start") as HTMLButtonElement).disabled).toBe(true);

    await click(byText(running, "button", "Stop"));
    await flush();
    expect(backend.sent("tunnel_stop")).toEqual([{ id: "a" }]);
    expect(backend.sent("tunnels_list").length).toBe(1);
    state = { ...state, active: [], errors: {} };
    backend.emit("tunnels-changed", null);
    await flush();
    expect(backend.sent("tunnels_list").length).toBe(2);
    expect(rowOf("db").textContent).toContain("Stopped");
  });

  it("duplicates with the next free port and shows a failed save in the form", async () => {
    await click(rowOf("db").querySelector("[title='Duplicate']")!);
    await flush();
    expect(backend.sent("tunnel_free_port")).toEqual([{ from: 15433 }]);
    const dialog = document.querySelector("[role=dialog]")!;
    expect(dialog.getAttribute("aria-label")).toBe("New tunnel");
    expect((dialog.querySelector("input:not([type=checkbox])") as HTMLInputElement).value).toBe("db copy");
    await click(byText(dialog, "button", "Create and start"));
    await flush();
    expect(backend.sent("tunnel_save")[0].tunnel).toMatchObject({ id: "", name: "db copy", localPort: 15434 });
    expect(dialog.querySelector("[role=alert]")!.textContent).toBe("This server is no longer in the library.");
  });

  it("shows the list read last when two reads on tunnels-changed are answered the other way round", async () => {
    const reads: Pending[] = [];
    backend.answers.tunnels_list = deferredAnswer(reads);
    backend.emit("tunnels-changed", null);
    backend.emit("tunnels-changed", null);
    await flush();
    expect(reads).toHaveLength(2);
    reads[1].resolve({ ...state, active: [], errors: {} });
    await flush();
    reads[0].resolve({ ...state, busy: ["a"] });
    await flush();
    expect(rowOf("db").textContent).toContain("Stopped");
    expect(rowOf("db").querySelector(".spinner")).toBeNull();
  });

  it("fills in the common service chosen last, whatever order the free ports come in", async () => {
    await click(byText(view.container, "button", "New tunnel"));
    await flush();
    const dialog = document.querySelector("[role=dialog]")!;
    const ports: Pending[] = [];
    backend.answers.tunnel_free_port = deferredAnswer(ports);
    await click(byText(dialog, "button", "PostgreSQL"));
    await click(byText(dialog, "button", "Redis"));
    expect(ports.map((p) => p.args.from)).toEqual([15432, 16379]);
    ports[1].resolve(16379);
    await flush();
    ports[0].resolve(15433);
    await flush();
    const fields = [...dialog.querySelectorAll<HTMLInputElement>("input:not([type=checkbox])")].map((i) => i.value);
    expect(fields).toEqual(["Redis", "16379", "127.0.0.1", "6379"]);
  });
});
