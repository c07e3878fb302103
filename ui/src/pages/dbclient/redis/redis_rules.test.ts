import { describe, expect, it } from "vitest";
import type { RedisKeyEntry, RedisKeyValue, RedisScanPage } from "../../../api/dbclient";
import {
  appendEntry,
  confirmTitle,
  databaseLabel,
  entryFromReplies,
  expiryBatch,
  EXPIRY_REFUSED,
  keyspaceCounts,
  lengthNote,
  newKeyCommand,
  removeBatch,
  replyNumber,
  scanKeys,
  scoreProblem,
  shownReply,
  statisticsFields,
} from "./redis_rules";

const key = (name: string): RedisKeyEntry => ({ name, type: "string", ttl: -1, bytes: 50, binaryName: false });

function pages(list: [string[], string][]) {
  const calls: string[] = [];
  const scan = (cursor: string): Promise<RedisScanPage> => {
    calls.push(cursor);
    const [names, next] = list[calls.length - 1] ?? [[], "0"];
    return Promise.resolve({ keys: names.map(key), next });
  };
  return { scan, calls };
}

describe("keyspace counts", () => {
  it("reads keys= of each dbN line of the Keyspace section only", () => {
    const counts = keyspaceCounts([
      { name: "Stats", items: [["db1", "keys=99"]] },
      { name: "Keyspace", items: [["db0", "keys=13,expires=2,avg_ttl=0"], ["db12", "keys=1,expires=0"], ["dbx", "keys=4"], ["db3", "expires=1"]] },
    ]);
    expect([...counts]).toEqual([
      [0, 13],
      [12, 1],
    ]);
    expect(databaseLabel(0, counts)).toBe("db0 (13)");
    expect(databaseLabel(5, counts)).toBe("db5");
  });
});

describe("the scan loop", () => {
  it.each<[string, [string[], string][], string[], string[], string]>([
    ["stops at the first page that brings a new key", [[[], "7"], [["a", "b"], "9"], [["c"], "0"]], [], ["a", "b"], "9"],
    ["drops keys already listed and keeps going", [[["a"], "4"], [["a", "b"], "0"]], ["a"], ["b"], "0"],
    ["stops when the scan is complete", [[[], "0"]], [], [], "0"],
    ["drops a key that comes twice in one press", [[["x", "x"], "0"]], [], ["x"], "0"],
  ])("%s", async (_, list, listed, added, next) => {
    const { scan } = pages(list);
    const result = await scanKeys(scan, "0", new Set(listed));
    expect(result.added.map((k) => k.name)).toEqual(added);
    expect(result.next).toBe(next);
  });

  it("makes at most 25 calls, each from the cursor before", async () => {
    const { scan, calls } = pages(Array.from({ length: 40 }, (_, i): [string[], string] => [[], String(i + 1)]));
    const result = await scanKeys(scan, "5", new Set());
    expect(calls.length).toBe(25);
    expect(calls.slice(0, 3)).toEqual(["5", "1", "2"]);
    expect(result).toEqual({ added: [], next: "25" });
  });
});

describe("console", () => {
  it("keeps the last 300 entries", () => {
    let log: number[] = [];
    for (let i = 0; i < 302; i++) log = appendEntry(log, i);
    expect(log.length).toBe(300);
    expect(log[0]).toBe(2);
    expect(log[299]).toBe(301);
  });

  it("cuts a reply past 20000 characters", () => {
    expect(shownReply("x".repeat(20000))).toBe("x".repeat(20000));
    expect(shownReply("y".repeat(20001))).toBe(`${"y".repeat(20000)}\n… (reply truncated for display)`);
  });

  it.each([
    ["flushall", "Run FLUSHALL?"],
    ["config set maxmemory 1", "Run CONFIG?"],
    ["CONFIG\tGET x", "Run CONFIG\tGET?"],
  ])("titles the confirmation of %j", (line, title) => {
    expect(confirmTitle(line)).toBe(title);
  });
});

describe("replies the browser reads", () => {
  it.each<[Parameters<typeof replyNumber>[0], number | null]>([
    [{ kind: "integer", value: 1 }, 1],
    [{ kind: "string", value: { text: "-12", valid: true } }, -12],
    [{ kind: "string", value: { text: "1.5", valid: true } }, null],
    [{ kind: "null" }, null],
    [{ kind: "error", value: "ERR" }, null],
    [undefined, null],
  ])("the number of %j is %j", (reply, number) => {
    expect(replyNumber(reply)).toBe(number);
  });

  it("refreshes a list entry from TYPE, TTL and MEMORY USAGE", () => {
    expect(entryFromReplies("k", [{ kind: "status", value: "hash" }, { kind: "integer", value: 30 }, { kind: "integer", value: 88 }])).toEqual({
      name: "k",
      type: "hash",
      ttl: 30,
      bytes: 88,
      binaryName: false,
    });
    expect(entryFromReplies("k", [{ kind: "status", value: "set" }, { kind: "integer", value: -1 }, { kind: "error", value: "NOPERM" }])?.bytes).toBeNull();
    expect(entryFromReplies("k", [{ kind: "status", value: "none" }, { kind: "integer", value: -2 }, { kind: "null" }])).toBeNull();
  });
});

describe("the value editor", () => {
  const value = (v: Partial<RedisKeyValue>): RedisKeyValue => ({ type: "list", ttl: -1, length: 0, string: null, binary: false, pairs: [], items: [], ...v });

  it.each<[Partial<RedisKeyValue>, string | null]>([
    [{ type: "list", length: 1200, items: Array(500).fill("x") }, "Showing 500 of 1200. Use the Console for the rest."],
    [{ type: "zset", length: 3, pairs: [["a", "1"]] }, "Showing 1 of 3. Use the Console for the rest."],
    [{ type: "set", length: 2, items: ["a", "b"] }, null],
    [{ type: "string", length: 900 }, null],
    [{ type: "stream", length: 0 }, null],
  ])("length note of %j", (v, note) => {
    expect(lengthNote(value(v))).toBe(note);
  });

  it.each<[string, ReturnType<typeof expiryBatch>]>([
    ["", [["PERSIST", "k"]]],
    ["  ", [["PERSIST", "k"]]],
    [" 60 ", [["EXPIRE", "k", "60"]]],
    ["007", [["EXPIRE", "k", "7"]]],
    ["0", { error: EXPIRY_REFUSED }],
    ["1.5", { error: EXPIRY_REFUSED }],
    ["-5", { error: EXPIRY_REFUSED }],
    ["1e3", { error: EXPIRY_REFUSED }],
  ])("expiry %j", (seconds, batch) => {
    expect(expiryBatch("k", seconds)).toEqual(batch);
  });

  it.each([
    ["1.5", null],
    ["-2", null],
    [" 1e3 ", null],
    ["", "The score must be a number."],
    ["abc", "The score must be a number."],
    ["Infinity", "The score must be a number."],
  ])("score %j", (score, problem) => {
    expect(scoreProblem(score)).toBe(problem);
  });

  it("removes by field, member, or list index through a marker", () => {
    expect(removeBatch("hash", "h", "f")).toEqual([["HDEL", "h", "f"]]);
    expect(removeBatch("zset", "z", "m")).toEqual([["ZREM", "z", "m"]]);
    expect(removeBatch("set", "s", "m")).toEqual([["SREM", "s", "m"]]);
    expect(removeBatch("list", "l", 7, "__quarn_removed_x")).toEqual([
      ["LSET", "l", "7", "__quarn_removed_x"],
      ["LREM", "l", "1", "__quarn_removed_x"],
    ]);
    const [[, , , marker]] = removeBatch("list", "l", 0);
    expect(marker).toMatch(/^__quarn_removed_[0-9a-f-]{36}$/);
  });

  it.each<[Parameters<typeof newKeyCommand>[0]["type"], string[]]>([
    ["string", ["SET", "n", "v", "NX"]],
    ["hash", ["HSET", "n", "f", "v"]],
    ["list", ["RPUSH", "n", "v"]],
    ["set", ["SADD", "n", "v"]],
    ["zset", ["ZADD", "n", "2.5", "v"]],
  ])("a new %s key", (type, command) => {
    expect(newKeyCommand({ type, name: "n", field: "f", value: "v", score: " 2.5 " })).toEqual(command);
  });
});

describe("statistics", () => {
  it("shows the chosen fields of each section in order and the whole keyspace", () => {
    const shown = statisticsFields([
      { name: "Server", items: [["tcp_port", "6379"], ["redis_version", "7.0.15"], ["run_id", "x"]] },
      { name: "CPU", items: [["used_cpu_sys", "1"]] },
      { name: "Keyspace", items: [["db0", "keys=1,expires=0,avg_ttl=0"]] },
    ]);
    expect(shown).toEqual([
      { name: "Server", items: [["redis_version", "7.0.15"], ["tcp_port", "6379"]] },
      { name: "Keyspace", items: [["db0", "keys=1,expires=0,avg_ttl=0"]] },
    ]);
  });
});
