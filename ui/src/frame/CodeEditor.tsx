// The code editor widget (CodeMirror): line numbers, folding, brackets, search, undo, syntax by
// file name and colours that follow the application's theme. Ctrl+S (Cmd+S) asks to save.
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import { closeSearchPanel, highlightSelectionMatches, searchKeymap, searchPanelOpen } from "@codemirror/search";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { oneDark } from "@codemirror/theme-one-dark";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { useEffect, useRef } from "react";
import { languageOf } from "./editor_language";
import { loadSyntax } from "./editor_syntax";

const layout = EditorView.theme({
  "&": { height: "100%", fontSize: "13px" },
  ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.5" },
});

const colours = (dark: boolean): Extension =>
  dark ? oneDark : [EditorView.theme({ "&": { backgroundColor: "var(--bg)" } }), syntaxHighlighting(defaultHighlightStyle)];

export function CodeEditor(props: {
  text: string;
  fileName: string;
  dark: boolean;
  onChange: (text: string) => void;
  onSave: () => void;
  // The selected text, on every change of the selection ("" when nothing is selected).
  onSelection?: (selected: string) => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const theme = useRef(new Compartment());
  const syntax = useRef(new Compartment());
  // The handlers change on every render; the editor calls the latest ones.
  const handlers = useRef(props);
  handlers.current = props;

  useEffect(() => {
    const state = EditorState.create({
      doc: props.text,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        foldGutter({ openText: "▾", closedText: "▸" }),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        EditorState.allowMultipleSelections.of(true),
        indentOnInput(),
        bracketMatching(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        keymap.of([
          {
            key: "Mod-s",
            preventDefault: true,
            run: () => {
              handlers.current.onSave();
              return true;
            },
          },
          ...defaultKeymap,
          ...searchKeymap,
          ...historyKeymap,
          ...foldKeymap,
          indentWithTab,
        ]),
        // Plain text until the file's syntax has loaded.
        syntax.current.of([]),
        layout,
        theme.current.of(colours(props.dark)),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) handlers.current.onChange(update.state.doc.toString());
          if (update.selectionSet || update.docChanged) {
            const { from, to } = update.state.selection.main;
            handlers.current.onSelection?.(update.state.sliceDoc(from, to));
          }
        }),
      ],
    });
    const editor = new EditorView({ state, parent: host.current! });
    view.current = editor;
    editor.focus();
    // Escape in the search bar closes the bar only: the dialog around the editor closes on an
    // Escape that reaches the window, so the key goes no further.
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !searchPanelOpen(editor.state)) return;
      e.preventDefault();
      e.stopPropagation();
      closeSearchPanel(editor);
    };
    const box = host.current!;
    box.addEventListener("keydown", onEscape, true);
    let live = true;
    void loadSyntax(languageOf(props.fileName)).then(
      (extension) => {
        if (live) editor.dispatch({ effects: syntax.current.reconfigure(extension) });
      },
      // A pack that cannot load leaves the text uncoloured; the editor works on.
      () => undefined,
    );
    return () => {
      live = false;
      box.removeEventListener("keydown", onEscape, true);
      editor.destroy();
      view.current = null;
    };
    // The editor starts over only when its owner remounts it (after every read).
  }, []);

  useEffect(() => {
    view.current?.dispatch({ effects: theme.current.reconfigure(colours(props.dark)) });
  }, [props.dark]);

  return <div className="code-editor" ref={host} />;
}
