import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DbEngineRecord, DetectReply, RedisInfo } from "../../api/databases";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { DatabasesPage } from "./DatabasesPage";
import { emptyRecord } from "./db_view";
import { REDIS_POLL_MS } from "./RedisOverview";
import { maxMemoryToSend, redisPasswordProblem, uptimeText } from "./redis_view";

const redis = (extras: Record<string, string>): DbEngineRecord => ({
  ...emptyRecord("redis"),
  installed: true,
  isActive: true,
  active: "active",
  unit: "redis-server",
  configFiles: ["/etc/redis/redis.conf"],
  listen: ["127.0.0.1:6379"],
  listensOnlyLocally: true,
  extras,
});
const reply = (record: DbEngineRecord): DetectReply => ({
  detection: {
    host: { packageManager: "apt-get", osId: "debian", osLike: "", osVersion: "12", codename: "bookworm", osName: "Debian", arch: "x86_64", initSystem: "systemd" },
    engines: { redis: record },
    mysqlLeftover: "",
    mysqlLeftoverKind: null,
  },
  canSudo: true,
  signedIn: {},
  installBlockers: {},
});
const info: RedisInfo = {
  version: "7.0.15", mode: "standalone", role: "master", uptimeSeconds: 90061, connectedClients: 2, usedMemory: 992248, peakMemory: 1_200_000,
  maxMemory: 0, policy: "noeviction", opsPerSec: 3, totalCommands: 120, lastSave: 1766067300, lastSaveOk: true, saveInProgress: false,
  aofEnabled: false, keyspace: [{ db: 0, keys: 12, expires: 0 }, { db: 2, keys: 1, expires: 1 }], dir: "", dbFilename: "", totalKeys: 13,
};

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open(extras: Record<string, string>, answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  backend = installBackend({ db_detect: () => reply(redis(extras)), db_redis: () => info, ...answers });
  view = await render(<DatabasesPage server={makeServer({ id: "s1" })} />);
  await flush();
  await click(byText(view.container, '[role="tab"]', "Redis"));
  await flush();
  return view.container;
}

describe("Redis overview", () => {
  it("shows the figures, keeps Save & download off without a file, and flushes one database after asking", async () => {
    const root = await open({ haspass: "0", bind: "127.0.0.1 -::1" }, { db_redis_flush: () => null, db_redis_save: () => info });
    expect(root.textContent).toContain("992.2 KB");
    expect(root.textContent).toContain("1d 1h");
    expect(root.textContent).toContain("2 databases in use");
    expect(root.textContent).toContain("1 key · 1 with expiry");
    expect((byText(root, "button", "Save & download") as HTMLButtonElement).disabled).toBe(true);
    await click(byText(root, "button", "Save now (BGSAVE)"));
    await flush();
    expect(backend.sent("db_redis_save")).toHaveLength(1);
    const flushDb2 = root.querySelectorAll<HTMLButtonElement>(".db-row-actions button")[1];
    await click(flushDb2);
    await click(byText(document.body, "button", "Flush db2"));
    expect(backend.sent("db_redis_flush")).toEqual([{ id: "s1", db: 2 }]);
    expect(root.textContent).toContain("no password");
  });

  it("checks a new password in the dialog and sends only what changed", async () => {
    const root = await open({ haspass: "1", maxmemory: "256mb", policy: "allkeys-lru" }, { db_redis_apply: () => null, db_generate_password: () => "" });
    await click(byText(root, "button", "Change…"));
    const dialog = () => document.querySelector('[role="dialog"]')!;
    const options = [...dialog().querySelectorAll("option")].map((o) => o.textContent);
    expect(options.slice(0, 3)).toEqual(["Keep the current password", "Change the password", "Remove the password"]);
    expect((byText(dialog(), "button", "Save and restart") as HTMLButtonElement).disabled).toBe(true);
    const memory = dialog().querySelector<HTMLInputElement>('input[placeholder="e.g. 256mb, 1gb, or 0 for no limit"]')!;
    await typeInto(memory, "");
    await click(byText(dialog(), "button", "Save and restart"));
    expect(backend.sent("db_redis_apply")).toEqual([{ id: "s1", password: { kind: "keep" }, maxMemory: "0", policy: null }]);
  });

  it("applies the page's rules for passwords, memory and uptime", () => {
    expect(redisPasswordProblem("abc def")).toBe("Use at least 8 characters; Redis passwords can be guessed very quickly.");
    expect(redisPasswordProblem("abcdefg#")).toBe("Use printable ASCII without spaces, quotes, backslashes or #.");
    expect(redisPasswordProblem("abcdefgh")).toBeNull();
    expect(maxMemoryToSend(" 256mb ", "256mb")).toBeNull();
    expect(maxMemoryToSend("", "256mb")).toBe("0");
    expect(maxMemoryToSend("1gb", "")).toBe("1gb");
    expect(uptimeText(59)).toBe("0m");
    expect(uptimeText(3700)).toBe("1h 1m");
  });

  it("reads every five seconds, but not while a flush or save runs nor while the window is hidden", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const flushes: Pending[] = [];
    const root = await open({ haspass: "0" }, { db_redis_flush: deferredAnswer(flushes) });
    const tick = async () => {
      await act(async () => {
        vi.advanceTimersByTime(REDIS_POLL_MS);
      });
      await flush();
    };
    const reads = () => backend.sent("db_redis").length;
    expect(reads()).toBe(1);
    await tick();
    expect(reads()).toBe(2);

    await click(byText(root, "button", "Flush all…"));
    await click(byText(document.body, "button", "Flush all"));
    expect(backend.sent("db_redis_flush")).toEqual([{ id: "s1", db: null }]);
    const buttons = [byText(root, "button", "Flush all…"), byText(root, "button", "Save now (BGSAVE)"), ...root.querySelectorAll(".db-row-actions button")];
    expect(buttons.map((b) => (b as HTMLButtonElement).disabled)).toEqual(buttons.map(() => true));
    await tick();
    await tick();
    expect(reads()).toBe(2);
    await act(async () => flushes[0].resolve(null));
    await flush();
    expect(reads()).toBe(3);

    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await tick();
    expect(reads()).toBe(3);
    hidden.mockRestore();
    await tick();
    expect(reads()).toBe(4);
  });
});
