import { describe, expect, it } from "vitest";
import { makeServer } from "../../state/fixtures";
import type { ConnState } from "../../state/view";
import type { LiveMetrics } from "../../api/fleet";
import { FAVORITES, attentionLabel, fleetTiles, groupChips, memoryTotalGb, rowFacts, sortRows, systemFacts, visibleServers } from "./library_view";

const servers = [
  makeServer({ id: "1", name: "web-2", group: "staging", tags: ["nginx"] }),
  makeServer({ id: "2", name: "db", group: "Customers", username: "postgres", isFavorite: true }),
  makeServer({ id: "3", name: "api", group: "Production", host: "api.example.com" }),
  makeServer({ id: "4", name: "cache", group: " customers " }),
];

describe("library filters", () => {
  it("lists favourites, then built-in groups in their order, then others by first appearance", () => {
    expect(groupChips(servers)).toEqual([FAVORITES, "Production", "Staging", "Customers"]);
    expect(groupChips(servers.map((s) => ({ ...s, isFavorite: false })))).not.toContain(FAVORITES);
  });

  it.each([
    [null, "", ["db", "api", "cache", "web-2"]],
    [null, "NGINX", ["web-2"]],
    [null, "example", ["api"]],
    [null, "postgres", ["db"]],
    [null, "customers", ["db", "cache"]],
    [FAVORITES, "", ["db"]],
    ["Staging", "", ["web-2"]],
    ["customers", "ca", ["cache"]],
    // The end of one field and the start of the next ("web-2", "203.0.113.10") are no match.
    [null, "2203", []],
  ])("chip %j and text %j show %j", (chip, text, names) =>
    expect(visibleServers(servers, chip, text).map((s) => s.name)).toEqual(names),
  );
});

describe("table order", () => {
  const conns: Record<string, ConnState> = {
    "1": { state: "connected", sudoMode: "root" },
    "2": { state: "connected", sudoMode: "root" },
    "3": { state: "error", error: { kind: "unreachable" } },
  };
  const live = { "1": { cpu: [5, 20], mem: [40] }, "2": { cpu: [90], mem: [10] } };
  const rows = servers.map((s) => rowFacts(s, conns[s.id] ?? { state: "idle" }, live[s.id as "1"], undefined));

  it("puts the busiest server first and servers without CPU data last", () => {
    expect(sortRows(rows, "cpu", false).map((r) => r.server.name)).toEqual(["db", "web-2", "api", "cache"]);
    expect(sortRows(rows, "cpu", true).map((r) => r.server.name)).toEqual(["cache", "api", "web-2", "db"]);
  });

  it("sorts names and groups upwards, ties by name", () => {
    expect(sortRows(rows, "name", false).map((r) => r.server.name)).toEqual(["api", "cache", "db", "web-2"]);
    expect(sortRows(rows, "group", false).map((r) => r.server.name)).toEqual(["cache", "db", "api", "web-2"]);
  });

  it("words the status of each connection state", () => {
    expect(rows.map((r) => r.status)).toEqual(["Connected", "Connected", "Unreachable", "Not connected"]);
    const attention = rowFacts(servers[0], conns["1"], undefined, { failedUnits: 2 });
    expect(attention).toMatchObject({ status: "Attention", attention: "2 failed services" });
  });
});

describe("fleet tiles", () => {
  it("counts attention and unreachable servers and sums the network", () => {
    const tiles = fleetTiles(
      servers,
      { "1": { state: "connected", sudoMode: "root" }, "2": { state: "connected", sudoMode: "root" }, "3": { state: "error", error: { kind: "unreachable" } } },
      { "1": { latest: { cpu: 10, disk: 90, rx: 1500, tx: 500 } }, "2": { latest: { cpu: 21, disk: 10, rx: 0, tx: 0 } }, "3": { latest: { cpu: 99, disk: 99, rx: 1e9, tx: 0 } } },
    );
    expect(tiles).toEqual({
      connected: 2,
      total: 4,
      attention: 2,
      errors: { unreachable: 1, authFailed: 0, hostKeyChanged: 0 },
      averageCpu: "16%",
      network: "2.0 KB/s",
    });
    expect(fleetTiles(servers, { "1": { state: "connected", sudoMode: "root" } }, {})).toMatchObject({ averageCpu: "–", network: "–" });
  });
});

describe("servers in error", () => {
  const failing = (kind: "unreachable" | "authFailed" | "hostKeyChanged"): ConnState => ({ state: "error", error: { kind } });

  it("says why each one failed, in the table and in the attention tile", () => {
    const conns = { "1": failing("unreachable"), "2": failing("authFailed"), "3": failing("authFailed"), "4": failing("hostKeyChanged") };
    expect(servers.map((s) => rowFacts(s, conns[s.id as "1"], undefined, undefined).status)).toEqual([
      "Unreachable",
      "Login failed",
      "Login failed",
      "Host key changed",
    ]);
    const tiles = fleetTiles(servers, conns, {});
    expect(tiles.attention).toBe(4);
    expect(attentionLabel(tiles.errors)).toBe("need attention (1 unreachable, 2 login failed, 1 host key changed)");
    expect(attentionLabel(fleetTiles(servers, { "2": failing("authFailed") }, {}).errors)).toBe("need attention (1 login failed)");
    expect(attentionLabel(fleetTiles(servers, {}, {}).errors)).toBe("need attention");
  });
});

describe("system facts", () => {
  const connected: ConnState = { state: "connected", sudoMode: "root" };
  const idle: ConnState = { state: "idle" };

  it.each([
    ["never connected", makeServer({ lastConnected: 0, metrics: {} }), idle, undefined, { os: "Never connected", cores: null, memoryGb: null }],
    [
      "connected once, system not read",
      makeServer({ lastConnected: 7.6e8, metrics: { cpuCores: 4, memoryTotalGB: 7.8 } }),
      idle,
      undefined,
      { os: "Unknown OS", cores: 4, memoryGb: 7.8 },
    ],
    ["saved facts", makeServer({ osName: "Debian GNU/Linux 12", metrics: { cpuCores: 2, memoryTotalGB: 3.9 } }), idle, undefined, { os: "Debian GNU/Linux 12", cores: 2, memoryGb: 3.9 }],
    ["connected now, nothing read yet", makeServer({ metrics: {} }), connected, undefined, { os: "Unknown OS", cores: null, memoryGb: null }],
    [
      "live readings over the saved ones",
      makeServer({ osName: "Alpine", metrics: { cpuCores: 2, memoryTotalGB: 3.9 } }),
      connected,
      { metrics: { cores: 8, memTotal: 16e9 } as LiveMetrics, cpu: [], mem: [] },
      { os: "Alpine", cores: 8, memoryGb: 16 },
    ],
  ])("%s", (_, server, conn, live, facts) => expect(systemFacts(server, conn, live)).toEqual(facts));
});

describe("card RAM", () => {
  it("reads the same while connected and from the saved record after disconnecting", () => {
    // What the back end stores for an 8 GB machine: the bytes it measured over 10^9.
    const memTotal = 8_000_000_000;
    const server = makeServer({ id: "1", metrics: { memoryTotalGB: memTotal / 1e9 } });
    const live = { metrics: { memTotal } as LiveMetrics, cpu: [], mem: [] };
    expect(memoryTotalGb(server, live).toFixed(1)).toBe("8.0");
    expect(memoryTotalGb(server, undefined).toFixed(1)).toBe("8.0");
    expect(memoryTotalGb(makeServer({ id: "2", metrics: {} }), undefined)).toBe(0);
  });
});
