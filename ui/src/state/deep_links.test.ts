import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { subscribeToasts, type Toast } from "../ipc";
import { assistantStore } from "./assistant";
import { handleLink, pageFromLink, parseLink, setLinkQueueTest, startDeepLinks, takeQueuedLinks } from "./deep_links";
import { makeServer } from "./fixtures";
import { applyLock, lockStore } from "./lock";
import { deferredAnswer, installBackend, settle, type FakeBackend, type Pending } from "./test_backend";
import { initialViewState, viewStore } from "./view";

let backend: FakeBackend;
let toasts: readonly Toast[] = [];
let unsubscribe: () => void;
let confirmAnswer = true;

const tunnels = {
  tunnels: [
    { id: "t1", name: "db/main", serverId: "a", kind: "Local", localPort: 15432, remotePort: 0, targetHost: "127.0.0.1", targetPort: 5432, autoStart: false },
    { id: "t2", name: "Socks", serverId: "a", kind: "SOCKS", localPort: 1080, remotePort: 0, targetHost: "", targetPort: 0, autoStart: false },
  ],
  active: [],
  busy: [],
  errors: {},
};

beforeEach(() => {
  viewStore.set({
    ...initialViewState(),
    servers: [makeServer({ id: "a", name: "Web One" }), makeServer({ id: "b", name: "db" })],
  });
  assistantStore.set({ request: null });
  confirmAnswer = true;
  backend = installBackend({
    server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "" }),
    tunnels_list: () => tunnels,
    "plugin:dialog|message": () => confirmAnswer,
    tunnel_start: () => {
      throw "Port 15432 is in use.";
    },
  });
  setLinkQueueTest(() => lockStore.get().locked);
  lockStore.set({ locked: false });
  unsubscribe = subscribeToasts((t) => (toasts = t));
});

afterEach(() => {
  unsubscribe();
  takeQueuedLinks();
});

const errorToasts = () => toasts.filter((t) => t.kind === "error").map((t) => t.text);

describe("parseLink", () => {
  it.each([
    ["quarn://open/Web%20One/web-server", "open", ["open", "Web One", "web-server"]],
    ["quarn://OPEN//a//", "open", ["OPEN", "a"]],
    ["quarn://page", "page", ["page"]],
  ])("%s", (text, action, parts) => {
    expect(parseLink(text)).toMatchObject({ action, parts });
  });

  it.each(["not a url", "https://open/a", "quarn://open/%E0%A4%A"])("ignores %s", (text) => {
    expect(parseLink(text)).toBeNull();
  });
});

describe("pageFromLink", () => {
  it.each([
    ["web-server", "webServers"],
    ["quick-actions", "quickActions"],
    ["QUICKACTIONS", "quickActions"],
    ["database-client", "databaseClient"],
    ["processes-and-services", undefined],
    [undefined, undefined],
  ])("%s", (part, page) => expect(pageFromLink(part)).toBe(page));
});

describe("handleLink", () => {
  it.each([
    ["quarn://open/Web%20One/web-server", "a", "webServers"],
    ["quarn://open/web%20one/quick-actions", "a", "quickActions"],
    ["quarn://open/web%20one/processes-and-services", "a", "overview"],
    ["quarn://connect/web%20one", "a", "overview"],
    ["quarn://open/b/files", "b", "files"],
  ])("%s opens %s on %s and connects it", async (link, id, page) => {
    await handleLink(link);
    await settle();
    expect(viewStore.get().active).toBe(id);
    expect(viewStore.get().modules[id]).toBe(page);
    expect(backend.sent("server_connect")).toEqual([{ id }]);
  });

  it.each([
    ["quarn://page", "library"],
    ["quarn://page/Servers", "library"],
    ["quarn://page/alerts", "page:alerts"],
    ["quarn://page/activity", "page:activity"],
  ])("%s shows %s", async (link, view) => {
    viewStore.set({ active: "page:tunnels" });
    await handleLink(link);
    expect(viewStore.get().active).toBe(view);
  });

  it.each([
    ["quarn://page/settings", "no such page"],
    ["quarn://open/nobody", "no such server"],
    ["quarn://ask", "no such server"],
    ["quarn://launch/a", "unknown action"],
    ["quarn://tunnel/start/nothing", "no such tunnel"],
  ])("%s is reported as %s", async (link, reason) => {
    await handleLink(link);
    expect(errorToasts()).toContain(`Link not understood: ${reason} — ${link}`);
  });

  it("drops links of other schemes and unparsable ones silently", async () => {
    const before = toasts;
    await handleLink("https://example.com/open/a");
    await handleLink("quarn");
    expect(toasts).toBe(before);
    expect(backend.calls).toEqual([]);
  });

  it("asks before stopping a tunnel named with a slash, then shows the Tunnels page", async () => {
    await handleLink("quarn://tunnel/stop/DB/main");
    expect(backend.sent("plugin:dialog|message")).toEqual([
      {
        title: "Stop the tunnel “db/main”?",
        message: "A link asked Quarn to stop localhost:15432 → 127.0.0.1:5432.",
        kind: "info",
        okLabel: "Yes",
        cancelLabel: "No",
      },
    ]);
    expect(backend.sent("tunnel_stop")).toEqual([{ id: "t1" }]);
    expect(viewStore.get().active).toBe("page:tunnels");
  });

  it("a failing start is toasted and the Tunnels page still shows; a refusal does nothing", async () => {
    await handleLink("quarn://tunnel/open/socks");
    expect(backend.sent("plugin:dialog|message")[0].message).toBe("A link asked Quarn to start SOCKS5 localhost:1080.");
    expect(errorToasts()).toContain("Port 15432 is in use.");
    expect(viewStore.get().active).toBe("page:tunnels");

    viewStore.set({ active: "library" });
    confirmAnswer = false;
    await handleLink("quarn://tunnel/start/t1");
    expect(backend.sent("tunnel_start")).toHaveLength(1);
    expect(viewStore.get().active).toBe("library");
  });

  it("ask opens the assistant with the question, not sent", async () => {
    await handleLink("quarn://ask/db?q=why%20is%20it%20slow");
    expect(viewStore.get().active).toBe("b");
    expect(assistantStore.get().request).toEqual({ serverId: "b", question: "why is it slow", autoSend: false });
  });

  it("waits while locked and runs after the unlock, in order", async () => {
    lockStore.set({ locked: true });
    await handleLink("quarn://page/alerts");
    await handleLink("quarn://open/db");
    expect(viewStore.get().active).toBe("library");
    await applyLock(false);
    expect(viewStore.get().active).toBe("b");
    expect(takeQueuedLinks()).toEqual([]);
  });
});

describe("startDeepLinks", () => {
  it("keeps links handed over during start-up and runs them after the start links, in order", async () => {
    const confirms: Pending[] = [];
    backend.answers["plugin:deep-link|get_current"] = () => ["quarn://tunnel/start/t1"];
    backend.answers["plugin:dialog|message"] = deferredAnswer(confirms);
    const shown: string[] = [];
    const stop = viewStore.subscribe(() => {
      const active = viewStore.get().active;
      if (shown.at(-1) !== active) shown.push(active);
    });
    // Before the page listens at all, and while the start link waits on its confirmation.
    backend.emit("deep-link://new-url", ["quarn://open/db"]);
    const started = startDeepLinks();
    await settle();
    expect(confirms).toHaveLength(1);
    backend.emit("deep-link://new-url", ["quarn://page/alerts"]);
    await settle();
    expect(shown).toEqual([]);
    confirms[0].resolve(true);
    await started;
    await settle();
    stop();
    expect(shown).toEqual(["page:tunnels", "b", "page:alerts"]);
  });
});
