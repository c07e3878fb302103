// CodeMirror and its languages are most of the code of the pages that edit text: they load when
// an editor is first shown, not with the page. Until then the editor's place keeps a spinner.
import { Spinner } from "./icons";
import { lazyPage } from "./lazy_page";
import "./code_editor.css";

export const CodeEditor = lazyPage(
  () => import("./CodeEditor").then((m) => m.CodeEditor),
  <div className="editor-note">
    <Spinner size={20} />
  </div>,
);
