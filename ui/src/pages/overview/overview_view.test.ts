import { describe, expect, it } from "vitest";
import { barLevel, curvePoints, diskPercent, durationShort, timedCurvePoints, loggedInAs, percentText, pm2Tile, serviceTiles } from "./overview_view";

const tiles = (units: [string, string][], docker = false, firewall: [string, string] | null = null) =>
  serviceTiles({ units, docker, firewall }).map((t) => `${t.title}: ${t.state} ${t.detail}`);

describe("service tiles", () => {
  it("stopped web server, MariaDB hiding its MySQL unit, Docker without a unit, ufw off", () => {
    expect(tiles([["nginx", "inactive"], ["mysql", "active"], ["mariadb", "active"]], true, ["ufw", "inactive"])).toEqual([
      "Web server: stopped Nginx stopped",
      "Databases: running MariaDB",
      "Docker: unknown Installed",
      "Firewall: stopped ufw off",
    ]);
  });

  it("nothing found; firewalld without a state; repeated display names collapse", () => {
    expect(tiles([], false, ["firewalld", ""])).toEqual([
      "Web server: missing Not installed",
      "Databases: missing Not installed",
      "Docker: missing Not installed",
      "Firewall: unknown firewalld",
    ]);
    expect(tiles([["apache2", "failed"], ["httpd", "inactive"], ["docker", "active"]], true, ["ufw", "active"])).toEqual([
      "Web server: stopped Apache stopped",
      "Databases: missing Not installed",
      "Docker: running Docker",
      "Firewall: running ufw active",
    ]);
  });

  it("a ufw that is on in its settings while its service is stopped does not filter", () => {
    expect(tiles([], false, ["ufw", "stopped"])[3]).toBe("Firewall: stopped ufw on, not filtering");
    expect(tiles([], false, ["firewalld", "active"])[3]).toBe("Firewall: running firewalld active");
  });

  it("PM2 counts its apps", () => {
    expect(pm2Tile([{ status: "online" }, { status: "stopped" }])).toMatchObject({ state: "running", detail: "1 of 2 online" });
    expect(pm2Tile([{ status: "online" }, { status: "errored" }])).toMatchObject({ state: "stopped", detail: "1 of 2 online" });
    expect(pm2Tile([])).toMatchObject({ state: "missing", detail: "No apps", page: "processes", devTab: "pm2" });
  });
});

describe("figures", () => {
  it.each([
    [59, "0m"],
    [3600, "1h 0m"],
    [90061, "1d 1h"],
    [-3, "0m"],
  ])("duration %d", (s, text) => expect(durationShort(s)).toBe(text));

  it.each([
    // The loopback machine's root: df shows 34 %, used over size would be 13 %.
    [{ used: 33981864, free: 66355324, total: 264212084 }, 33.87],
    [{ used: 95, free: 0, total: 100 }, 100],
    [{ used: 0, free: 0, total: 100 }, 0],
    [{ used: 0, free: 0, total: 0 }, 0],
  ])("disk use as df reads it: %o", (disk, percent) => {
    expect(diskPercent(disk)).toBeCloseTo(percent, 2);
  });

  it("percent, bar levels and the login line", () => {
    expect(percentText(12.345)).toBe("12.3 %");
    expect(percentText(null)).toBe("–");
    expect([74.9, 75, 89.9, 90].map(barLevel)).toEqual(["", "warn", "warn", "bad"]);
    expect(loggedInAs("ops", "passwordless")).toBe("ops (sudo without password)");
    expect(loggedInAs("ops", "unavailable")).toBe("ops (no sudo)");
    expect(loggedInAs("root", "root")).toBe("root");
  });

  it("curves span the box and clamp to the scale", () => {
    expect(curvePoints([5], 100, 34, 100)).toBe("");
    expect(curvePoints([0, 100, 150], 100, 34, 100)).toBe("0.0,33.0 50.0,1.0 100.0,1.0");
    // History points sit at their times: minute averages, a pause, then 10-second points.
    expect(timedCurvePoints([0, 60, 120, 280, 290, 300], [0, 0, 100, 100, 0, 0], 300, 34, 100)).toBe(
      "0.0,33.0 60.0,33.0 120.0,1.0 280.0,1.0 290.0,33.0 300.0,33.0",
    );
    expect(timedCurvePoints([5, 5], [0, 100], 100, 34, 100)).toBe("0.0,33.0 100.0,1.0");
    expect(timedCurvePoints([5], [0], 100, 34, 100)).toBe("");
  });
});
