// The syntax support of each editor language, fetched when a file of that kind is first opened:
// every pack is a chunk of its own, so the editor itself stays small.
import { StreamLanguage, type StreamParser } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import type { EditorLanguage } from "./editor_language";

const legacy = (parser: StreamParser<unknown>): Extension => StreamLanguage.define(parser);

export async function loadSyntax(language: EditorLanguage): Promise<Extension> {
  switch (language) {
    case "dockerfile":
      return legacy((await import("@codemirror/legacy-modes/mode/dockerfile")).dockerFile);
    case "nginx":
      return legacy((await import("@codemirror/legacy-modes/mode/nginx")).nginx);
    case "javascript":
      return (await import("@codemirror/lang-javascript")).javascript({ jsx: true });
    case "typescript":
      return (await import("@codemirror/lang-javascript")).javascript({ typescript: true });
    case "tsx":
      return (await import("@codemirror/lang-javascript")).javascript({ typescript: true, jsx: true });
    case "json":
      return (await import("@codemirror/lang-json")).json();
    case "yaml":
      return (await import("@codemirror/lang-yaml")).yaml();
    case "python":
      return (await import("@codemirror/lang-python")).python();
    case "markdown":
      return (await import("@codemirror/lang-markdown")).markdown();
    case "html":
      return (await import("@codemirror/lang-html")).html();
    case "css":
      return (await import("@codemirror/lang-css")).css();
    case "sql":
      return (await import("@codemirror/lang-sql")).sql();
    case "php":
      return (await import("@codemirror/lang-php")).php();
    case "xml":
      return (await import("@codemirror/lang-xml")).xml();
    case "shell":
      return legacy((await import("@codemirror/legacy-modes/mode/shell")).shell);
    case "toml":
      return legacy((await import("@codemirror/legacy-modes/mode/toml")).toml);
    case "properties":
      return legacy((await import("@codemirror/legacy-modes/mode/properties")).properties);
    case "text":
      return [];
  }
}
