import { describe, expect, it } from "vitest";
import { terminalSessions } from "./terminal_registry";

describe("terminal sessions", () => {
  it("sends to each server's current shell and hands over when it goes", () => {
    const sent: string[] = [];
    const shell = (name: string, serverId: string | null) => ({ serverId, send: (t: string) => sent.push(`${name}:${t}`), focus: () => {} });
    let changes = 0;
    const off = terminalSessions.subscribe(() => changes++);
    terminalSessions.register(101, shell("one", "web"));
    terminalSessions.register(102, shell("two", "web"));
    terminalSessions.register(103, shell("local", null));
    expect(terminalSessions.servers()).toEqual(["web"]);
    expect(terminalSessions.send("web", "ls")).toBe(true);
    terminalSessions.setActive("web", 102);
    terminalSessions.send("web", "pwd");
    terminalSessions.unregister(102);
    terminalSessions.send("web", "id");
    terminalSessions.unregister(101);
    expect(terminalSessions.send("web", "x")).toBe(false);
    expect(terminalSessions.servers()).toEqual([]);
    terminalSessions.unregister(103);
    off();
    expect(sent).toEqual(["one:ls", "two:pwd", "one:id"]);
    expect(changes).toBe(6);
  });
});
