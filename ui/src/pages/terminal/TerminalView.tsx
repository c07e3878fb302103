// One terminal widget bound to one back-end shell (remote or local). The widget is made once per
// font size; a session (a back-end shell) runs per server, command, font size and generation.
import "@xterm/xterm/css/xterm.css";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal } from "@xterm/xterm";
import { useEffect, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { terminalsApi, type TerminalExit } from "../../api/terminals";
import { Channel, errorText } from "../../ipc";
import { lockStore } from "../../state/lock";
import { settingsStore } from "../../state/settings";
import { useStore } from "../../state/store";
import { terminalSessions } from "../../state/terminal_registry";
import { watchLocalCwd } from "./local_cwd";
import { orderedInput } from "./ordered_input";
import { exitLine, keyAction, menuPosition, newShellLine, openableLink, openFailureLine, widgetOptions, type KeyAction } from "./terminal_logic";

export interface TerminalViewProps {
  serverId: string | null;
  command?: string;
  fontSize?: number;
  sessionKey: number;
  generation: number;
  visible: boolean;
  onExit: (code: number | null) => void;
  onTitle: (title: string) => void;
  onShortcut: (action: KeyAction) => void;
  onFocus: () => void;
  // The page hands the search add-on to its find bar.
  onSearch?: (search: SearchAddon) => void;
}

interface Widget {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
}

export function TerminalView(props: TerminalViewProps) {
  const { settings } = useStore(settingsStore);
  const fontSize = Math.round(props.fontSize ?? settings?.terminalFontSize ?? 13);
  const box = useRef<HTMLDivElement>(null);
  const [widget, setWidget] = useState<Widget | null>(null);
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);
  const idRef = useRef<string | null>(null);
  const [writeInput] = useState(() => orderedInput((id, data) => terminalsApi.write(id, data)));
  const propsRef = useRef(props);
  propsRef.current = props;

  // The widget, made anew whenever the font size changes.
  useEffect(() => {
    const host = box.current;
    if (!host) return;
    const term = new Terminal(widgetOptions(settingsStore.get().settings, fontSize));
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(new WebLinksAddon((_e, uri) => openableLink(uri) && void shellApi.openUrl(uri).catch(() => {})));
    term.open(host);
    // Automation snapshots cannot see a GPU canvas, so a driven window draws with the DOM.
    if (!navigator.webdriver) {
      try {
        const webgl = new WebglAddon();
        webgl.onContextLoss(() => webgl.dispose());
        term.loadAddon(webgl);
      } catch {
        // No GPU context (for example under Xvfb): the default renderer stays.
      }
    }
    term.attachCustomKeyEventHandler((e) => {
      if (lockStore.get().locked) return false;
      const action = keyAction(e);
      if (!action) return true;
      e.preventDefault();
      if (action === "copy") {
        const selection = term.getSelection();
        if (selection) void shellApi.copyText(selection).catch(() => {});
      } else if (action === "paste") {
        void readClipboard().then((text) => {
          if (text) term.paste(text);
          term.focus();
        });
      } else {
        propsRef.current.onShortcut(action);
      }
      return false;
    });
    term.textarea?.addEventListener("focus", () => propsRef.current.onFocus());
    const titles = term.onTitleChange((title) => propsRef.current.onTitle(title));
    // Nothing typed while locked reaches the shell, now or later: it is dropped, not kept.
    const input = term.onData((data) => {
      if (lockStore.get().locked) return;
      if (idRef.current) writeInput(idRef.current, data);
    });
    const sizes = term.onResize(({ cols, rows }) => {
      if (idRef.current) void terminalsApi.resize(idRef.current, cols, rows).catch(() => {});
    });
    const observer = new ResizeObserver(() => {
      if (host.clientWidth > 0 && host.clientHeight > 0) fit.fit();
    });
    observer.observe(host);
    if (host.clientWidth > 0 && host.clientHeight > 0) fit.fit();
    setWidget({ term, fit, search });
    propsRef.current.onSearch?.(search);
    return () => {
      observer.disconnect();
      titles.dispose();
      input.dispose();
      sizes.dispose();
      term.dispose();
      setWidget(null);
    };
  }, [fontSize]);

  // The back-end shell of this widget.
  useEffect(() => {
    if (!widget) return;
    const { term, search } = widget;
    let ended = false;
    const output = new Channel<Uint8Array>((bytes) => {
      if (!ended) term.write(bytes);
    });
    const exit = new Channel<TerminalExit>((message) => {
      if (ended) return;
      term.write(exitLine(message.code));
      idRef.current = null;
      propsRef.current.onExit(message.code);
    });
    if (props.generation > 0) term.write(newShellLine);
    const opening =
      props.serverId !== null
        ? terminalsApi.open(props.serverId, term.cols, term.rows, props.command ?? null, output, exit)
        : terminalsApi.openLocal(term.cols, term.rows, output, exit);
    opening.then(
      (id) => {
        if (ended) void terminalsApi.close(id).catch(() => {});
        else idRef.current = id;
      },
      (error) => {
        if (!ended) term.write(openFailureLine(errorText(error)));
      },
    );
    terminalSessions.register(props.sessionKey, {
      serverId: props.serverId,
      send: (text) => {
        if (idRef.current) writeInput(idRef.current, text);
      },
      focus: () => term.focus(),
      search,
    });
    const stopCwd = props.serverId === null ? watchLocalCwd(() => idRef.current, (title) => propsRef.current.onTitle(title)) : null;
    term.focus();
    return () => {
      stopCwd?.();
      ended = true;
      terminalSessions.unregister(props.sessionKey);
      const id = idRef.current;
      idRef.current = null;
      if (id) void terminalsApi.close(id).catch(() => {});
      output.close();
      exit.close();
    };
  }, [widget, props.serverId, props.command, props.generation, props.sessionKey]);

  // Hidden views keep running; they are fitted when they show again.
  useEffect(() => {
    if (props.visible && widget && box.current && box.current.clientWidth > 0) widget.fit.fit();
  }, [props.visible, widget]);

  const item = (label: string, run: () => void, disabled = false, keys?: string) => (
    <button
      className="menu-item"
      disabled={disabled}
      onClick={() => {
        setMenu(null);
        run();
      }}
    >
      <span className="grow">{label}</span>
      {keys && <span className="muted small">{keys}</span>}
    </button>
  );

  return (
    <div
      className="terminal-view"
      onContextMenu={(e) => {
        e.preventDefault();
        const rect = e.currentTarget.getBoundingClientRect();
        setMenu(menuPosition(e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height));
      }}
      onMouseDown={(e) => {
        if (menu && !(e.target as Element).closest(".terminal-menu")) setMenu(null);
      }}
    >
      <div ref={box} className="terminal-screen" data-terminal-key={props.sessionKey} />
      {menu && widget && (
        <div className="menu terminal-menu" style={{ left: menu.left, top: menu.top }}>
          {item("Copy", () => void shellApi.copyText(widget.term.getSelection()).catch(() => {}), !widget.term.hasSelection(), "Ctrl+Shift+C")}
          {item(
            "Paste",
            () =>
              void readClipboard().then((text) => {
                if (text) widget.term.paste(text);
                widget.term.focus();
              }),
            false,
            "Ctrl+Shift+V",
          )}
          <div className="menu-separator" />
          {item("Select all", () => widget.term.selectAll())}
          {item("Clear scrollback", () => widget.term.clear())}
        </div>
      )}
    </div>
  );
}

function readClipboard(): Promise<string> {
  return shellApi.readText().catch(() => "");
}
