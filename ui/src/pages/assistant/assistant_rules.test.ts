import { describe, expect, it } from "vitest";
import { attachmentLimit, cutAttachment, markdownBlocks, needsSudo, textToSend } from "./assistant_rules";

describe("assistant rules", () => {
  it("runs with sudo only for the word sudo at the start or after a separator", () => {
    const cases: [string, boolean][] = [
      ["sudo systemctl restart nginx", true],
      ["apt list --upgradable && sudo apt-get upgrade -y", true],
      ["(sudo du -sh /var)", true],
      ["ls;sudo\tid", true],
      ["cat x | sudo tee /etc/y", true],
      ["df -h", false],
      ["sudo", false],
      ["visudo -c", false],
      ["echo pseudo thing", false],
      ["./sudo-helper x", false],
    ];
    for (const [command, sudo] of cases) expect([command, needsSudo(command)]).toEqual([command, sudo]);
  });

  it("keeps the last characters of a long attachment and sends it fenced after the question", () => {
    const long = "a".repeat(5) + "b".repeat(attachmentLimit);
    expect(cutAttachment(long)).toBe("b".repeat(attachmentLimit));
    expect(cutAttachment("short")).toBe("short");
    const emoji = "😀".repeat(attachmentLimit + 1);
    expect(Array.from(cutAttachment(emoji))).toHaveLength(attachmentLimit);
    expect(textToSend("Why?", null)).toBe("Why?");
    expect(textToSend("Why?", { title: "Task output", text: "l1\nl2" })).toBe("Why?\n\nTask output:\n```\nl1\nl2\n```");
  });

  it("reads the light Markdown into blocks", () => {
    const text = [
      "## Disk is **full**",
      "second line with `df -h`",
      "",
      "- one",
      "* two **bold**",
      "1. first",
      "2. second",
      "```bash",
      "du -sh /var/*",
      "# not a heading",
      "```",
      "-not a list",
      "<img src=x onerror=alert(1)>",
      "```",
      "open to the end",
    ].join("\r\n");
    expect(markdownBlocks(text)).toEqual([
      {
        kind: "paragraph",
        content: [
          { kind: "text", text: "Disk is " },
          { kind: "bold", text: "full" },
          { kind: "text", text: " second line with " },
          { kind: "code", text: "df -h" },
        ],
      },
      {
        kind: "list",
        ordered: false,
        items: [[{ kind: "text", text: "one" }], [{ kind: "text", text: "two " }, { kind: "bold", text: "bold" }], [{ kind: "text", text: "first" }], [{ kind: "text", text: "second" }]],
      },
      { kind: "code", text: "du -sh /var/*\n# not a heading" },
      { kind: "paragraph", content: [{ kind: "text", text: "-not a list <img src=x onerror=alert(1)>" }] },
      { kind: "code", text: "open to the end" },
    ]);
    const numbered = markdownBlocks("1. a\n- b\n\n- c");
    expect(numbered.map((b) => b.kind === "list" && b.ordered)).toEqual([true, false]);
  });
});
