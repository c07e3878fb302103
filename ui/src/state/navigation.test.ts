import { beforeEach, describe, expect, it } from "vitest";
import { makeServer } from "./fixtures";
import { closeLocalTerminal, closeTab, openLocalTerminal, openServer, removeServer } from "./navigation";
import { installBackend, settle, type FakeBackend } from "./test_backend";
import { initialViewState, viewStore } from "./view";

let backend: FakeBackend;

beforeEach(() => {
  viewStore.set(initialViewState());
  backend = installBackend({
    server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "Debian GNU/Linux 12 (bookworm)" }),
  });
});

describe("server tabs", () => {
  it("opens and connects once; reopening only activates, and reconnects after an error", async () => {
    viewStore.set({ servers: [makeServer({ id: "a" })] });
    openServer("a");
    openServer("a", "files");
    expect(viewStore.get().tabs).toEqual(["a"]);
    expect(viewStore.get().modules.a).toBe("files");
    await settle();
    expect(backend.sent("server_connect")).toEqual([{ id: "a" }]);
    expect(viewStore.get().conns.a).toEqual({ state: "connected", sudoMode: "root" });
    expect(viewStore.get().servers[0]).toMatchObject({ status: "Connected", osName: "Debian GNU/Linux 12 (bookworm)" });

    viewStore.set({ conns: { a: { state: "error", error: { kind: "unreachable", message: "x" } } } });
    openServer("a");
    await settle();
    expect(backend.sent("server_connect")).toHaveLength(2);
  });

  it("keeps a rejection without a kind as an unreachable error with its text", async () => {
    backend.answers.server_connect = () => {
      throw "This server is no longer in the library.";
    };
    openServer("gone");
    await settle();
    expect(viewStore.get().conns.gone).toEqual({
      state: "error",
      error: { kind: "unreachable", message: "This server is no longer in the library." },
    });
  });

  it.each([
    [["a", "b", "c"], "b", "b", "c"],
    [["a", "b", "c"], "c", "c", "b"],
    [["a", "b", "c"], "a", "c", "a"],
    [["a"], "a", "a", "library"],
  ])("tabs %j, active %s: closing %s shows %s", async (tabs, active, closing, next) => {
    viewStore.set({ tabs, active });
    closeTab(closing);
    expect(viewStore.get().active).toBe(next);
    expect(viewStore.get().tabs).toEqual(tabs.filter((t) => t !== closing));
    await settle();
    expect(backend.sent("server_disconnect")).toEqual([{ id: closing }]);
    expect(viewStore.get().conns[closing]).toEqual({ state: "idle" });
  });

  it("removing a deleted server closes its tab and leaves its view", () => {
    viewStore.set({ servers: [makeServer({ id: "a" }), makeServer({ id: "b" })], tabs: ["a", "b"], active: "a" });
    removeServer("a");
    expect(viewStore.get()).toMatchObject({ tabs: ["b"], active: "library" });
    expect(viewStore.get().servers.map((s) => s.id)).toEqual(["b"]);
  });
});

describe("local terminals", () => {
  it("numbers a new tab one above the highest open one", () => {
    openLocalTerminal();
    expect(viewStore.get().localTerms).toEqual([{ id: "local:1", title: "Local" }]);
    openLocalTerminal();
    openLocalTerminal();
    closeLocalTerminal("local:2");
    openLocalTerminal();
    expect(viewStore.get().localTerms.map((t) => t.title)).toEqual(["Local", "Local 3", "Local 4"]);
    for (const t of viewStore.get().localTerms) closeLocalTerminal(t.id);
    openLocalTerminal();
    expect(viewStore.get().localTerms).toEqual([{ id: "local:1", title: "Local" }]);
  });

  it("closing the active one falls back to the next terminal, the last server tab, then the library", () => {
    viewStore.set({ tabs: ["s1", "s2"] });
    openLocalTerminal();
    openLocalTerminal();
    viewStore.set({ active: "local:1" });
    closeLocalTerminal("local:1");
    expect(viewStore.get().active).toBe("local:2");
    closeLocalTerminal("local:2");
    expect(viewStore.get().active).toBe("s2");
    viewStore.set({ tabs: [] });
    openLocalTerminal();
    closeLocalTerminal("local:1");
    expect(viewStore.get().active).toBe("library");
  });
});
