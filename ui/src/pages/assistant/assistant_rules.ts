// The assistant dialog's small rules: what is sent with an attachment, how long an attachment may
// be, when a suggested command needs root, and the light Markdown of an explanation. The
// explanation comes from outside and this page can run commands, so the Markdown becomes a tree
// of plain values that the dialog renders as React elements and text, never as HTML.

export const attachmentLimit = 20000;

export interface Attachment {
  title: string;
  text: string;
}

// The last `attachmentLimit` characters (code points, so no character is split).
export function cutAttachment(text: string): string {
  const characters = Array.from(text);
  return characters.length > attachmentLimit ? characters.slice(-attachmentLimit).join("") : text;
}

export function attachmentLines(text: string): number {
  return text.split("\n").length;
}

export function textToSend(question: string, attachment: Attachment | null): string {
  if (!attachment) return question;
  return [question, "", `${attachment.title}:`, "```", attachment.text, "```"].join("\n");
}

// The word sudo and white space, at the start or after white space, ";", "&", "|" or "(".
export function needsSudo(command: string): boolean {
  return /(^|[\s;&|(])sudo\s/.test(command);
}

export type Inline = { kind: "text" | "code" | "bold"; text: string };

export type Block =
  | { kind: "code"; text: string }
  | { kind: "list"; ordered: boolean; items: Inline[][] }
  | { kind: "paragraph"; content: Inline[] };

const fence = /^```/;
const listItem = /^([-*]|\d+\.)\s+/;
const numbered = /^\d+\./;

export function inlineParts(text: string): Inline[] {
  const parts: Inline[] = [];
  const pattern = /`([^`]+)`|\*\*(.+?)\*\*/g;
  let last = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    if (match.index > last) parts.push({ kind: "text", text: text.slice(last, match.index) });
    parts.push(match[1] !== undefined ? { kind: "code", text: match[1] } : { kind: "bold", text: match[2] });
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push({ kind: "text", text: text.slice(last) });
  return parts;
}

export function markdownBlocks(source: string): Block[] {
  const lines = source.replace(/\r/g, "").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (fence.test(line)) {
      const code: string[] = [];
      i++;
      while (i < lines.length && !fence.test(lines[i])) code.push(lines[i++]);
      i++;
      blocks.push({ kind: "code", text: code.join("\n") });
    } else if (line.trim() === "") {
      i++;
    } else if (listItem.test(line)) {
      const ordered = numbered.test(line);
      const items: Inline[][] = [];
      while (i < lines.length && listItem.test(lines[i])) items.push(inlineParts(lines[i++].replace(listItem, "")));
      blocks.push({ kind: "list", ordered, items });
    } else {
      const text: string[] = [];
      while (i < lines.length && lines[i].trim() !== "" && !fence.test(lines[i]) && !listItem.test(lines[i]))
        text.push(lines[i++].replace(/^#+\s*/, ""));
      blocks.push({ kind: "paragraph", content: inlineParts(text.join(" ")) });
    }
  }
  return blocks;
}
