// An explanation's light Markdown as React elements and text nodes: whatever markup the text
// holds stays literal text.
import type { ReactNode } from "react";
import { markdownBlocks, type Inline } from "./assistant_rules";

function inline(parts: Inline[]): ReactNode[] {
  return parts.map((part, i) =>
    part.kind === "code" ? <code key={i}>{part.text}</code> : part.kind === "bold" ? <strong key={i}>{part.text}</strong> : part.text,
  );
}

export function Markdown({ text }: { text: string }) {
  return (
    <div className="ai-markdown selectable">
      {markdownBlocks(text).map((block, i) => {
        if (block.kind === "code") return <pre key={i}>{block.text}</pre>;
        if (block.kind === "paragraph") return <p key={i}>{inline(block.content)}</p>;
        const items = block.items.map((item, j) => <li key={j}>{inline(item)}</li>);
        return block.ordered ? <ol key={i}>{items}</ol> : <ul key={i}>{items}</ul>;
      })}
    </div>
  );
}
