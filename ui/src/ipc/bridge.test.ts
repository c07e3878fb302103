import { beforeEach, describe, expect, it } from "vitest";
import { Channel, decodeBase64, dispatch, installBridge, invoke, listen } from "./bridge";
import { installFakeTransport, type SentRequest } from "./test_transport";

let sent: SentRequest[];

beforeEach(() => {
  sent = installFakeTransport();
});

describe("invoke", () => {
  it("sends one request per call and routes replies by id, in any order", async () => {
    const first = invoke("servers_list");
    const second = invoke("server_set_favorite", { id: "a", favorite: true });
    expect(sent.map((r) => [r.cmd, r.args])).toEqual([
      ["servers_list", {}],
      ["server_set_favorite", { id: "a", favorite: true }],
    ]);
    expect(sent[0].id).not.toBe(sent[1].id);

    dispatch({ kind: "reply", id: sent[1].id, ok: true, value: null });
    dispatch({ kind: "reply", id: sent[0].id, ok: true, value: [{ id: "a" }] });
    await expect(second).resolves.toBeNull();
    await expect(first).resolves.toEqual([{ id: "a" }]);
  });

  it("rejects with the error value, texts and connection errors alike", async () => {
    const text = invoke("nope");
    const structured = invoke("server_connect", { id: "x" });
    dispatch({ kind: "reply", id: sent[0].id, ok: false, value: "Command nope not found" });
    dispatch({ kind: "reply", id: sent[1].id, ok: false, value: { kind: "authFailed", message: "" } });
    await expect(text).rejects.toBe("Command nope not found");
    await expect(structured).rejects.toEqual({ kind: "authFailed", message: "" });
  });

  it("answers each call once: a repeated reply is dropped", async () => {
    const call = invoke("app_quit");
    dispatch({ kind: "reply", id: sent[0].id, ok: true, value: 1 });
    dispatch({ kind: "reply", id: sent[0].id, ok: false, value: "late" });
    await expect(call).resolves.toBe(1);
  });

  it("fails a call whose text holds half of a surrogate pair, and sends whole pairs", async () => {
    const pair = "\u{1F600}";
    await expect(invoke("server_save", { server: { name: pair.slice(0, 1) + "x" } })).rejects.toBe(
      "The text of `name` holds a broken character (half of a surrogate pair) and cannot be sent.",
    );
    await expect(invoke("files_list", { [pair.slice(1)]: 1 })).rejects.toMatch(/broken character/);
    expect(sent).toEqual([]);
    void invoke("snippets_save", { text: pair });
    expect(sent[0].args).toEqual({ text: pair });
  });

  it("passes shell options through and fails without a window", async () => {
    void invoke("x", {}, { timeout: 5 });
    expect(sent[0].options).toEqual({ timeout: 5 });
    window.webkit = undefined;
    await expect(invoke("servers_list")).rejects.toBe("The Quarn window is not available.");
  });
});

describe("channels", () => {
  it("travels as {$channel} and delivers messages in order, also those sent before a handler", () => {
    const channel = new Channel<number>();
    void invoke("stream_start", { onEvent: channel });
    expect(sent[0].args).toEqual({ onEvent: { $channel: channel.id } });

    dispatch({ kind: "channel", channel: channel.id, message: 1 });
    dispatch({ kind: "channel", channel: channel.id, message: 2 });
    const got: number[] = [];
    channel.onmessage = (m) => got.push(m);
    dispatch({ kind: "channel", channel: channel.id, message: 3 });
    expect(got).toEqual([1, 2, 3]);

    channel.close();
    dispatch({ kind: "channel", channel: channel.id, message: 4 });
    expect(got).toEqual([1, 2, 3]);
  });

  it("turns binary messages into bytes", () => {
    const got: Uint8Array[] = [];
    const channel = new Channel<Uint8Array>((m) => got.push(m));
    dispatch({ kind: "bytes", channel: channel.id, data: "AP+AQQ==" });
    dispatch({ kind: "bytes", channel: channel.id, data: "" });
    expect(got.map((b) => [...b])).toEqual([[0, 255, 128, 65], []]);
  });

  it("keeps messages of different channels apart", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = new Channel((m) => a.push(m));
    const cb = new Channel((m) => b.push(m));
    dispatch({ kind: "channel", channel: cb.id, message: "to b" });
    dispatch({ kind: "channel", channel: ca.id, message: "to a" });
    expect([a, b]).toEqual([["to a"], ["to b"]]);
  });
});

describe("decodeBase64", () => {
  it("decodes every byte value", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const text = btoa(String.fromCharCode(...all));
    expect([...decodeBase64(text)]).toEqual([...all]);
  });
});

describe("listen", () => {
  it("hands the payload to every subscriber of that event until it unsubscribes", async () => {
    const got: unknown[] = [];
    const stop = await listen<string>("menu-action", (e) => got.push(["a", e.event, e.payload]));
    await listen<string>("menu-action", (e) => got.push(["b", e.payload]));
    await listen("quit-requested", () => got.push("wrong"));

    dispatch({ kind: "event", event: "menu-action", payload: "palette" });
    stop();
    dispatch({ kind: "event", event: "menu-action", payload: "settings" });
    expect(got).toEqual([["a", "menu-action", "palette"], ["b", "palette"], ["b", "settings"]]);
  });

  it("keeps handed-over links that came before any listener for the first one; other events are dropped", async () => {
    dispatch({ kind: "event", event: "deep-link://new-url", payload: ["quarn://page/alerts"] });
    dispatch({ kind: "event", event: "deep-link://new-url", payload: ["quarn://open/a"] });
    dispatch({ kind: "event", event: "tray-open-server", payload: "a" });
    const got: unknown[] = [];
    const stop = await listen("deep-link://new-url", (e) => got.push(e.payload));
    await listen("tray-open-server", (e) => got.push(e.payload));
    await listen("deep-link://new-url", (e) => got.push(["second", e.payload]));
    expect(got).toEqual([["quarn://page/alerts"], ["quarn://open/a"]]);
    stop();
  });
});

describe("installBridge", () => {
  it("replays what arrived before the page was ready and takes over the page function", async () => {
    const got: unknown[] = [];
    await listen("app-lock", (e) => got.push(e.payload));
    window.__quarn_pending = [{ kind: "event", event: "app-lock", payload: true }];
    installBridge();
    window.__quarn_dispatch!({ kind: "event", event: "app-lock", payload: false });
    expect(got).toEqual([true, false]);
    expect(window.__quarn_pending).toEqual([]);
  });
});
