import { describe, expect, it } from "vitest";
import { tableKey } from "./column_widths";

function table(html: string): HTMLTableElement {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  return holder.querySelector("table")!;
}

describe("column width key", () => {
  it("is the table's data-cols when it has one", () => {
    expect(tableKey(table('<table class="grid" data-cols="library"><thead><tr><th>Name</th></tr></thead></table>'))).toBe("library");
  });

  it("else joins the header texts without sort arrows", () => {
    expect(tableKey(table('<table class="grid"><thead><tr><th> Name ↑</th><th>CPU ↓</th><th></th></tr></thead></table>'))).toBe("Name|CPU|");
  });
});
