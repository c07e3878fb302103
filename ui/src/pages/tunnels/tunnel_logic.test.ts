import { describe, expect, it } from "vitest";
import type { Tunnel } from "../../api/tunnels";
import { defaultServerId, duplicateOf, forwardLabel, portFieldValue, recordToSave, rowStatus } from "./tunnel_logic";

const t = (change: Partial<Tunnel> = {}): Tunnel => ({
  id: "a", name: "db", serverId: "s", kind: "Local", localPort: 15432, targetHost: "127.0.0.1", targetPort: 5432, remotePort: 8080, autoStart: false, ...change,
});

describe("tunnel page rules", () => {
  it("labels each kind", () => {
    expect(forwardLabel(t())).toBe("localhost:15432 → 127.0.0.1:5432");
    expect(forwardLabel(t({ kind: "Remote" }))).toBe("server:8080 → 127.0.0.1:5432");
    expect(forwardLabel(t({ kind: "SOCKS" }))).toBe("SOCKS5 localhost:15432");
  });

  it("shows an error before the running state", () => {
    const list = { tunnels: [], active: ["a"], busy: [], errors: { a: "Port 1 is already in use." } };
    expect(rowStatus(t(), list)).toEqual({ text: "Port 1 is already in use.", tone: "danger" });
    expect(rowStatus(t(), { ...list, errors: {} })).toEqual({ text: "Running", tone: "success" });
    expect(rowStatus(t({ autoStart: true }), { ...list, active: [], errors: {} }).text).toBe("Starts on connect");
    expect(rowStatus(t(), { ...list, active: [], errors: {} }).text).toBe("Stopped");
  });

  it("keeps port fields to digits within range", () => {
    expect(["80a80", "70000", "", "abc", "0443"].map(portFieldValue)).toEqual([8080, 65535, 0, 0, 443]);
  });

  it("sends the placeholder for a blank name", () => {
    expect(recordToSave(t({ name: "  " })).name).toBe("127.0.0.1:5432");
    expect(recordToSave(t({ name: "", kind: "SOCKS" })).name).toBe("SOCKS proxy");
    expect(recordToSave(t({ name: " db " })).name).toBe("db");
  });

  it("picks the default server and duplicates without the id", () => {
    const servers = [{ id: "x" }, { id: "y" }];
    expect(defaultServerId("y", ["x"], servers)).toBe("y");
    expect(defaultServerId("library", ["y"], servers)).toBe("y");
    expect(defaultServerId("library", [], servers)).toBe("x");
    expect(defaultServerId("library", [], [])).toBe("");
    expect(duplicateOf(t(), 15433)).toMatchObject({ id: "", name: "db copy", localPort: 15433 });
  });
});
