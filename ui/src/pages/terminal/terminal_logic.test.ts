import { describe, expect, it } from "vitest";
import { snippetTitle, filterSnippets, targetsLine, upsertSnippet } from "./snippet_logic";
import { clampRatio, exitedText, exitLine, keyAction, menuPosition, newTab, openableLink, renamed, titleFromShell, widgetOptions } from "./terminal_logic";

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}, type = "keydown") => ({
  type,
  key: k,
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
});

describe("terminal view rules", () => {
  it("takes only its own keys, on key-down", () => {
    const cases: [ReturnType<typeof key>, string | null][] = [
      [key("C", { ctrl: true, shift: true }), "copy"],
      [key("v", { ctrl: true, shift: true }), "paste"],
      [key("D", { ctrl: true, shift: true }), "splitRight"],
      [key("D", { ctrl: true, shift: true, alt: true }), "splitDown"],
      [key("F", { ctrl: true, shift: true }), "find"],
      [key("F3"), "findNext"],
      [key("F3", { shift: true }), "findPrevious"],
      [key("F3", { ctrl: true }), null],
      [key("c", { ctrl: true }), null],
      [key("C", { ctrl: true, shift: true }, "keyup"), null],
    ];
    for (const [event, action] of cases) expect(keyAction(event), JSON.stringify(event)).toBe(action);
  });

  it("reads the widget options from the settings with their defaults", () => {
    expect(widgetOptions(null)).toMatchObject({ fontSize: 13, cursorBlink: true, scrollback: 5000, allowProposedApi: true });
    const set = widgetOptions({ terminalFontFamily: "Fira Code", terminalFontSize: 14.6, terminalCursorBlink: false, terminalScrollbackLines: 100 });
    expect(set.fontFamily.startsWith('"Fira Code", "SF Mono", Menlo')).toBe(true);
    expect(set).toMatchObject({ fontSize: 15, cursorBlink: false, scrollback: 100 });
    expect(widgetOptions(null, 20).fontSize).toBe(20);
  });

  it("writes the end of a shell and its line over the tab", () => {
    expect(exitLine(null)).toBe("\r\n\x1b[2m[Connection closed]\x1b[0m\r\n");
    expect(exitLine(3)).toBe("\r\n\x1b[2m[Process exited with code 3]\x1b[0m\r\n");
    expect([exitedText(null), exitedText(0), exitedText(2)]).toEqual(["The connection closed.", "The shell ended.", "The shell ended with code 2."]);
  });

  it("lets shell titles rename only plain tabs, and blank renames keep the title", () => {
    const tab = newTab("web");
    expect(titleFromShell(tab, "vim", "web").title).toBe("vim");
    expect(titleFromShell(tab, "", "web").title).toBe("web");
    expect(titleFromShell(newTab("db (container)", "docker exec -it db sh"), "sh", "web").title).toBe("db (container)");
    expect(titleFromShell(renamed(tab, " logs "), "vim", "web").title).toBe("logs");
    expect(renamed(tab, "   ")).toBe(tab);
    expect(newTab("a").key).toBeGreaterThan(tab.key);
  });

  it("keeps the divider and the context menu inside", () => {
    expect([clampRatio(0), clampRatio(0.5), clampRatio(2)]).toEqual([0.15, 0.5, 0.85]);
    expect(menuPosition(0, 0, 800, 600)).toEqual({ left: 4, top: 4 });
    expect(menuPosition(790, 590, 800, 600)).toEqual({ left: 576, top: 426 });
  });

  it("opens only web links", () => {
    expect(["https://a.example/x", "http://b"].every(openableLink)).toBe(true);
    expect(["file:///etc/passwd", "javascript:alert(1)", "ftp://x", "not a url"].some(openableLink)).toBe(false);
  });
});

describe("snippets panel rules", () => {
  const list = [
    { id: "1", title: "Follow the system log", command: "sudo journalctl -f" },
    { id: "2", title: "Free memory", command: "free -h" },
  ];
  it("filters by title or command, trimmed and ignoring case", () => {
    expect(filterSnippets(list, "  SYSTEM ").map((s) => s.id)).toEqual(["1"]);
    expect(filterSnippets(list, "FREE -H").map((s) => s.id)).toEqual(["2"]);
    expect(filterSnippets(list, "   ")).toEqual(list);
  });
  it("titles a blank snippet by the start of its command", () => {
    expect(snippetTitle("  ", "sudo du -xh --max-depth=1 / 2>/dev/null | sort -h | tail -15")).toBe("sudo du -xh --max-depth=1 / 2>");
    expect(snippetTitle(" Disk ", "du")).toBe("Disk");
  });
  it("replaces an edited snippet in place and appends a new one with a new id", () => {
    const edited = upsertSnippet(list, { id: "1", title: "x", command: "y" }, () => "NEW");
    expect(edited.map((s) => s.title)).toEqual(["x", "Free memory"]);
    expect(upsertSnippet(list, { id: "", title: "t", command: "c" }, () => "NEW")[2]).toEqual({ id: "NEW", title: "t", command: "c" });
  });
  it("says where a snippet goes", () => {
    expect(targetsLine(false, ["web"])).toBe("Click to paste · ▶ to run in this shell");
    expect(targetsLine(true, ["web"])).toBe("Goes to 1 server: web");
    expect(targetsLine(true, ["web", "db"])).toBe("Goes to 2 servers: web, db");
  });
});
