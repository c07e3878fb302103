import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { holdToasts, subscribeToasts, toast, setActiveServerName, type Toast } from "./toast";
import { installFakeTransport, type SentRequest } from "./test_transport";

let sent: SentRequest[];
let shown: readonly Toast[];
let unsubscribe: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  sent = installFakeTransport();
  unsubscribe = subscribeToasts((t) => (shown = t));
});

afterEach(() => {
  vi.runAllTimers();
  unsubscribe();
  vi.useRealTimers();
});

const recorded = () => sent.filter((r) => r.cmd === "activity_record").map((r) => r.args);

describe("toast", () => {
  it("shows one toast for a repeated error but records each", () => {
    setActiveServerName(() => "web-1");
    toast("Could not reach the server.", "error");
    toast("Could not reach the server.", "error");
    expect(shown.map((t) => [t.text, t.kind])).toEqual([["Could not reach the server.", "error"]]);
    expect(recorded()).toEqual([
      { server: "web-1", title: "Failed", detail: "Could not reach the server.", kind: "error" },
      { server: "web-1", title: "Failed", detail: "Could not reach the server.", kind: "error" },
    ]);
    setActiveServerName(() => "");
  });

  it.each([
    ["SSH command copied", "info"],
    ["SSH command copied", "ok"],
    ["The key is ON THE CLIPBOARD", "ok"],
    ["Saved", "info"],
  ] as const)("records nothing for %s (%s)", (text, kind) => {
    toast(text, kind);
    expect(recorded()).toEqual([]);
  });

  it("records ok notices as successes, with the server they name", () => {
    toast("Server saved", "ok");
    setActiveServerName(() => "web-1");
    toast("Server added", "ok", { server: "db-2" });
    setActiveServerName(() => "");
    expect(recorded()).toEqual([
      { server: "", title: "Done", detail: "Server saved", kind: "success" },
      { server: "db-2", title: "Done", detail: "Server added", kind: "success" },
    ]);
  });

  it("keeps errors 6 s and other notices 3 s, with ids counting up", () => {
    toast("first", "info");
    toast("second", "error");
    const [a, b] = shown;
    expect(b.id).toBe(a.id + 1);
    vi.advanceTimersByTime(2999);
    expect(shown.length).toBe(2);
    vi.advanceTimersByTime(1);
    expect(shown.map((t) => t.text)).toEqual(["second"]);
    vi.advanceTimersByTime(3000);
    expect(shown).toEqual([]);
  });

  it("shows the same text again once the first one is gone", () => {
    toast("again", "info");
    vi.advanceTimersByTime(3000);
    toast("again", "info");
    expect(shown.map((t) => t.text)).toEqual(["again"]);
  });

  it("holds every notice while locked and shows each for its full time after unlocking", () => {
    toast("before", "info");
    vi.advanceTimersByTime(1000);
    holdToasts(true);
    expect(shown).toEqual([]);
    toast("task finished", "ok");
    toast("task finished", "ok");
    toast("connection lost", "error");
    vi.advanceTimersByTime(10_000);
    expect(shown).toEqual([]);
    // Still recorded in the activity log while held.
    expect(recorded().map((r) => r.detail)).toEqual(["task finished", "task finished", "connection lost"]);
    holdToasts(false);
    expect(shown.map((t) => t.text)).toEqual(["before", "task finished", "connection lost"]);
    vi.advanceTimersByTime(2999);
    expect(shown.map((t) => t.text)).toEqual(["before", "task finished", "connection lost"]);
    vi.advanceTimersByTime(1);
    expect(shown.map((t) => t.text)).toEqual(["connection lost"]);
    toast("after", "info");
    expect(shown.map((t) => t.text)).toEqual(["connection lost", "after"]);
  });
});
