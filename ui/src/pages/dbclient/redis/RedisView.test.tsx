import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DbConnection, RedisKeyValue } from "../../../api/dbclient";
import { makeServer } from "../../../state/fixtures";
import { byText, click, flush, render, typeInto, type Rendered } from "../../../state/render";
import { installBackend, type Answer, type FakeBackend } from "../../../state/test_backend";
import { RedisView } from "./RedisView";

const connection: DbConnection = {
  id: "c1",
  serverId: "s1",
  engine: "redis",
  name: "Local Redis",
  host: "127.0.0.1",
  port: 6379,
  user: "",
  database: "",
  filePath: "",
  localAdmin: false,
};
const info = [
  { name: "Server", items: [["redis_version", "7.0.15"]] },
  { name: "Keyspace", items: [["db0", "keys=3,expires=1,avg_ttl=0"]] },
];
const string = (text: string, ttl = 120): RedisKeyValue => ({ type: "string", ttl, length: text.length, string: text, binary: false, pairs: [], items: [] });

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

async function open(answers: Record<string, Answer>) {
  backend = installBackend({ dbc_redis_info: () => info, ...answers });
  view = await render(<RedisView server={makeServer({ id: "s1" })} connection={connection} />);
  await flush();
  return view.container;
}

async function typeArea(area: HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function enter(input: HTMLInputElement) {
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await flush();
}

const tab = (root: HTMLElement, name: string) => click(byText(root, '[role="tab"]', name));

describe("Redis view", () => {
  it("reads INFO of db0 on opening and shows the key count beside the database", async () => {
    const root = await open({});
    expect(backend.sent("dbc_redis_info")).toEqual([{ id: "c1", dbn: 0 }]);
    const select = root.querySelector<HTMLSelectElement>('select[aria-label="Redis database"]')!;
    expect(select.options.length).toBe(16);
    expect(select.options[0].textContent).toBe("db0 (3)");
    expect(select.options[15].textContent).toBe("db15");
  });

  it("scans until a key arrives, offers more, opens a key and saves an edited string with its TTL", async () => {
    const scans: [string, string[], string][] = [
      ["0", [], "17"],
      ["17", ["greeting", "bin\ufffd"], "33"],
      ["33", ["greeting", "later"], "0"],
    ];
    const root = await open({
      dbc_redis_scan: ({ cursor }) => {
        const [, names, next] = scans.find(([c]) => c === cursor)!;
        return {
          keys: names.map((name) => ({ name, type: "string", ttl: name === "greeting" ? 120 : -1, bytes: 60, binaryName: name.includes("\ufffd") })),
          next,
        };
      },
      dbc_redis_value: () => string("hello"),
      dbc_redis_set_string: () => null,
      dbc_redis_exec: () => [{ kind: "status", value: "string" }, { kind: "integer", value: 119 }, { kind: "integer", value: 64 }],
    });
    await typeInto(root.querySelector<HTMLInputElement>('input[aria-label="Key pattern"]')!, "  gr*  ");
    await enter(root.querySelector<HTMLInputElement>('input[aria-label="Key pattern"]')!);
    expect(backend.sent("dbc_redis_scan")).toEqual([
      { id: "c1", cursor: "0", pattern: "gr*", dbn: 0 },
      { id: "c1", cursor: "17", pattern: "gr*", dbn: 0 },
    ]);
    const keys = [...root.querySelectorAll<HTMLButtonElement>(".dbc-redis-key")];
    expect(keys.map((k) => k.disabled)).toEqual([false, true]);
    expect(keys[1].title).toBe("This key name is not valid UTF-8 and cannot be opened here");

    await click(byText(root, "button", "Load more"));
    await flush();
    expect([...root.querySelectorAll(".dbc-redis-key-name")].map((k) => k.textContent)).toEqual(["greeting", "bin\ufffd", "later"]);
    expect(root.textContent).not.toContain("Load more");

    await click(root.querySelector(".dbc-redis-key")!);
    await flush();
    expect(backend.sent("dbc_redis_value")).toEqual([{ id: "c1", key: "greeting", dbn: 0 }]);
    await typeArea(root.querySelector<HTMLTextAreaElement>('textarea[aria-label="String value"]')!, "hello again");
    await click(byText(root, "button", "Save"));
    await flush();
    expect(backend.sent("dbc_redis_set_string")).toEqual([{ id: "c1", key: "greeting", value: "hello again", ttl: 120, dbn: 0 }]);
    expect(backend.sent("dbc_redis_exec")[0].commands).toEqual([["TYPE", "greeting"], ["TTL", "greeting"], ["MEMORY", "USAGE", "greeting"]]);
    expect(backend.sent("dbc_redis_value").length).toBe(2);
  });

  it("drops a key that no longer exists and shows a binary string read-only", async () => {
    const values: Record<string, RedisKeyValue> = {
      gone: { type: "none", ttl: -2, length: 0, string: null, binary: false, pairs: [], items: [] },
      blob: { ...string("\ufffdraw", -1), binary: true },
    };
    const root = await open({
      dbc_redis_scan: () => ({
        keys: ["gone", "blob"].map((name) => ({ name, type: "string", ttl: -1, bytes: null, binaryName: false })),
        next: "0",
      }),
      dbc_redis_value: ({ key }) => values[key as string],
    });
    await click(byText(root, "button", "Scan"));
    await flush();
    await click(byText(root, ".dbc-redis-key", "gonestring"));
    await flush();
    expect(root.textContent).toContain("Key no longer exists");
    expect([...root.querySelectorAll(".dbc-redis-key-name")].map((k) => k.textContent)).toEqual(["blob"]);
    await click(byText(root, ".dbc-redis-key", "blobstring"));
    await flush();
    expect(root.textContent).toContain("This value is binary (not valid UTF-8).");
    expect(root.querySelector('textarea[aria-label="String value"]')).toBeNull();
  });

  it("console: a blocked line does not run, a confirmed one does, a rejection becomes an error entry", async () => {
    const root = await open({
      dbc_redis_check: ({ line }) =>
        line === "monitor"
          ? { blocked: "MONITOR keeps the connection open and cannot be used in this console.", confirm: null }
          : line === "flushdb"
            ? { blocked: null, confirm: "FLUSHDB deletes every key in the selected database." }
            : { blocked: null, confirm: null },
      dbc_redis_console: ({ line }) => {
        if (line === "GET x") throw "Could not reach the server.";
        return { command: line, reply: "OK", isError: false, ms: 3.6 };
      },
    });
    await tab(root, "Console");
    expect(root.textContent).toContain("Type a Redis command below. It runs against db0 through redis-cli on the server.");
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Redis command"]')!;
    await typeInto(input, "monitor");
    await enter(input);
    expect(root.textContent).toContain("MONITOR keeps the connection open");
    expect(backend.sent("dbc_redis_console")).toEqual([]);

    await typeInto(input, " flushdb ");
    await enter(input);
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Run FLUSHDB?");
    expect(dialog.textContent).toContain("FLUSHDB deletes every key in the selected database.");
    await click(byText(dialog, "button", "Run"));
    await flush();
    expect(backend.sent("dbc_redis_console")).toEqual([{ id: "c1", line: "flushdb", dbn: 0 }]);
    expect(input.value).toBe("");
    expect(root.querySelector(".dbc-redis-entry")!.textContent).toContain("4 ms");

    await typeInto(input, "GET x");
    await enter(input);
    const entries = root.querySelectorAll(".dbc-redis-entry");
    expect(entries[1].textContent).toContain("Could not reach the server.");
    expect(entries[1].querySelector("pre")!.className).toContain("danger-text");
    // INFO is read again after every run.
    expect(backend.sent("dbc_redis_info").length).toBe(3);
  });

  it("statistics refresh every 5 s only while shown and the window is visible", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const root = await open({});
    await tab(root, "Statistics");
    await flush();
    expect(root.textContent).toContain("redis_version");
    const reads = () => backend.sent("dbc_redis_info").length;
    const before = reads();
    await act(async () => {
      vi.advanceTimersByTime(5_000);
    });
    expect(reads()).toBe(before + 1);
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(reads()).toBe(before + 1);
    hidden.mockRestore();
    await tab(root, "Keys");
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(reads()).toBe(before + 1);
  });
});
