import { language } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import type { EditorLanguage } from "./editor_language";
import { loadSyntax } from "./editor_syntax";

// The parser each language's pack brings, by the name CodeMirror gives it (the Dockerfile mode
// has none; TSX is TypeScript with JSX).
const cases: [EditorLanguage, string | undefined][] = [
  ["dockerfile", ""],
  ["nginx", "nginx"],
  ["javascript", "javascript"],
  ["typescript", "typescript"],
  ["tsx", "typescript"],
  ["json", "json"],
  ["yaml", "yaml"],
  ["python", "python"],
  ["markdown", "markdown"],
  ["html", "html"],
  ["css", "css"],
  ["sql", "sql"],
  ["php", "php"],
  ["xml", "xml"],
  ["shell", "shell"],
  ["toml", "toml"],
  ["properties", "properties"],
  ["text", undefined],
];

describe("loadSyntax", () => {
  it.each(cases)("%s loads its own parser", async (name, parser) => {
    const state = EditorState.create({ extensions: await loadSyntax(name) });
    expect(state.facet(language)?.name).toBe(parser);
  });
});
