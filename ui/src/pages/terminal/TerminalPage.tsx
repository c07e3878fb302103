// The shells of one place (a server, or one local tab of the top bar): tabs, an optional split of
// two of them, the find bar and, for servers, the snippets panel.
import "./terminal.css";
import type { SearchAddon } from "@xterm/addon-search";
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { ConfirmModal } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { onAction } from "../../state/actions";
import { snippetsShownAtStart, takeTerminalScript } from "../../state/startup_route";
import { useStore } from "../../state/store";
import { terminalSessions } from "../../state/terminal_registry";
import { viewStore } from "../../state/view";
import { SnippetsPanel } from "./SnippetsPanel";
import { runStartupScript } from "./startup_script";
import { TerminalFindBar, type FindBarHandle } from "./TerminalFindBar";
import { clampRatio, exitedText, newTab, renamed, titleFromShell, type KeyAction, type TabRecord } from "./terminal_logic";
import { TerminalView } from "./TerminalView";

interface Split {
  a: number;
  b: number;
  vertical: boolean;
  ratio: number;
}

function readSnippetsShown(): boolean {
  try {
    return localStorage.getItem("terminal.snippets") === "1";
  } catch {
    return false;
  }
}

export function TerminalPage({ serverId, label, place }: { serverId: string | null; label: string; place?: string }) {
  const view = useStore(viewStore);
  const [tabs, setTabs] = useState<TabRecord[]>(() => [newTab(label)]);
  const [active, setActive] = useState(() => tabs[0].key);
  const [split, setSplit] = useState<Split | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [closing, setClosing] = useState<number | null>(null);
  const [renaming, setRenaming] = useState<number | null>(null);
  const [findText, setFindText] = useState("");
  const [snippets, setSnippets] = useState(() => serverId !== null && (readSnippetsShown() || snippetsShownAtStart()));
  const searches = useRef(new Map<number, SearchAddon>());
  const findBar = useRef<FindBarHandle>(null);
  const area = useRef<HTMLDivElement>(null);

  const change = (key: number, f: (t: TabRecord) => TabRecord) => setTabs((list) => list.map((t) => (t.key === key ? f(t) : t)));
  const pageShown = serverId !== null ? view.active === serverId && view.modules[serverId] === "terminal" : view.active === place;
  const splitShown = split !== null && (active === split.a || active === split.b);
  const serverTabActive = serverId !== null && view.active === serverId;

  useEffect(() => terminalSessions.setActive(serverId, active), [serverId, active]);

  // Terminal requests (a container's shell and alike) open as tabs of their own.
  const requests = serverId !== null ? view.terminalRequests[serverId] : undefined;
  useEffect(() => {
    if (serverId === null || !requests?.length) return;
    viewStore.set((s) => ({ terminalRequests: { ...s.terminalRequests, [serverId]: [] } }));
    const added = requests.map((r) => newTab(r.title, r.command));
    setTabs((list) => [...list, ...added]);
    setActive(added[added.length - 1].key);
  }, [serverId, requests]);

  const addTab = () => {
    const tab = newTab(label);
    setTabs((list) => [...list, tab]);
    setActive(tab.key);
    return tab;
  };

  const doSplit = (vertical: boolean) => {
    if (split && (active === split.a || active === split.b)) {
      setSplit({ ...split, vertical });
      return;
    }
    const tab = newTab(label);
    setTabs((list) => [...list, tab]);
    setSplit({ a: active, b: tab.key, vertical, ratio: 0.5 });
    setActive(tab.key);
  };

  const removeTab = (key: number) => {
    if (split && (split.a === key || split.b === key)) setSplit(null);
    const rest = tabs.filter((t) => t.key !== key);
    if (rest.length === 0) {
      const fresh = newTab(label);
      setTabs([fresh]);
      setActive(fresh.key);
      return;
    }
    setTabs(rest);
    if (key === active) setActive(rest[rest.length - 1].key);
  };

  const askClose = (key: number) => {
    const tab = tabs.find((t) => t.key === key);
    if (tab?.exited) removeTab(key);
    else setClosing(key);
  };

  const shortcut = (action: KeyAction) => {
    if (action === "splitRight") doSplit(false);
    else if (action === "splitDown") doSplit(true);
    else if (action === "find") setFindOpen(true);
    else if (action === "findNext" || action === "findPrevious") {
      if (!findOpen) setFindOpen(true);
      else findBar.current?.step(action === "findNext" ? 1 : -1);
    }
  };
  const shortcutRef = useRef(shortcut);
  shortcutRef.current = shortcut;
  useEffect(() => {
    if (!pageShown) return;
    const offs = [onAction("splitRight", () => shortcutRef.current("splitRight")), onAction("splitDown", () => shortcutRef.current("splitDown"))];
    return () => offs.forEach((off) => off());
  }, [pageShown]);

  // A developer route's scripted start-up acts on this page as it is when each step comes due;
  // a page that is gone by then is left alone.
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (!serverTabActive) return;
    const route = takeTerminalScript();
    if (route === null) return;
    const live =
      <A extends unknown[]>(step: (...args: A) => void) =>
      (...args: A) => {
        if (mounted.current) step(...args);
      };
    runStartupScript(route, {
      send: live((text: string) => terminalSessions.get(tabsRef.current[0].key)?.send(text)),
      splitRight: live(() => shortcutRef.current("splitRight")),
      openMenu: live((left: number, top: number) => {
        const screen = area.current?.querySelector(".terminal-screen");
        if (!screen) return;
        const r = screen.getBoundingClientRect();
        screen.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + left, clientY: r.top + top }));
      }),
      find: live((text: string) => {
        setActive(tabsRef.current[0].key);
        setFindText(text);
        setFindOpen(true);
      }),
    });
  }, [serverTabActive]);

  const dragDivider = (e: ReactMouseEvent) => {
    e.preventDefault();
    const rect = area.current?.getBoundingClientRect();
    if (!rect || !split) return;
    const move = (ev: MouseEvent) => {
      const ratio = split.vertical ? (ev.clientY - rect.top) / rect.height : (ev.clientX - rect.left) / rect.width;
      setSplit((s) => (s ? { ...s, ratio: clampRatio(ratio) } : s));
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const paneStyle = (key: number): React.CSSProperties | undefined => {
    if (!splitShown || !split) return undefined;
    const share = key === split.a ? split.ratio : 1 - split.ratio;
    return split.vertical ? { height: `calc(${share * 100}% - 3px)`, width: "100%" } : { width: `calc(${share * 100}% - 3px)`, height: "100%" };
  };

  const toggleSnippets = () => {
    setSnippets((shown) => {
      try {
        localStorage.setItem("terminal.snippets", shown ? "0" : "1");
      } catch {
        // Storage is not available: the choice lasts for this page only.
      }
      return !shown;
    });
  };

  const inSplit = (key: number) => splitShown && split !== null && (key === split.a || key === split.b);
  const closingTab = tabs.find((t) => t.key === closing);

  return (
    <div className="terminal-page">
      <div className="terminal-tabs">
        <div className="terminal-tabstrip">
          {tabs.map((tab) => (
            <div
              key={tab.key}
              className={`terminal-tab ${tab.key === active ? "on" : ""}`}
              title="Double-click to rename"
              onClick={() => setActive(tab.key)}
              onDoubleClick={() => setRenaming(tab.key)}
            >
              <span className={`terminal-dot ${tab.exited ? "" : "live"}`} />
              {renaming === tab.key ? (
                <RenameInput
                  title={tab.title}
                  onDone={(text) => {
                    if (text !== null) change(tab.key, (t) => renamed(t, text));
                    setRenaming(null);
                  }}
                />
              ) : (
                <span className="terminal-tab-title">{tab.title}</span>
              )}
              <button
                className="terminal-tab-close"
                aria-label="Close terminal"
                title="Close terminal"
                onClick={(e) => {
                  e.stopPropagation();
                  askClose(tab.key);
                }}
              >
                <Icon name="close" size={12} />
              </button>
            </div>
          ))}
          <button className="terminal-tool" aria-label="New terminal" title="New terminal" onClick={addTab}>
            <Icon name="add" size={14} />
          </button>
        </div>
        <div className="grow" />
        <Menu
          button={(toggle) => (
            <button className={`terminal-tool ${splitShown ? "toggled" : ""}`} aria-label="Split" title="Split the terminal (Ctrl+Shift+D right, Ctrl+Alt+Shift+D down)" onClick={toggle}>
              <Icon name="sidebar" size={14} />
            </button>
          )}
          items={[
            { label: <><span className="grow">Split right</span><span className="muted small">Ctrl+Shift+D</span></>, onSelect: () => doSplit(false) },
            { label: <><span className="grow">Split down</span><span className="muted small">Ctrl+Alt+Shift+D</span></>, onSelect: () => doSplit(true) },
            ...(splitShown ? [{ label: "Close split", onSelect: () => setSplit(null), separatorBefore: true }] : []),
          ]}
        />
        <button className={`terminal-tool ${findOpen ? "toggled" : ""}`} aria-label="Find" title="Find in the terminal (Ctrl+Shift+F)" onClick={() => setFindOpen((o) => !o)}>
          <Icon name="search" size={14} />
        </button>
        {serverId !== null && (
          <button className={`terminal-tool ${snippets ? "toggled" : ""}`} aria-label="Snippets" title="Snippets" onClick={toggleSnippets}>
            <Icon name="list" size={14} />
          </button>
        )}
      </div>
      <div className="terminal-body">
        <div ref={area} className={`terminal-area ${splitShown && split?.vertical ? "vertical" : ""}`}>
          {tabs.map((tab) => {
            const shown = tab.key === active || inSplit(tab.key);
            const order = splitShown && split ? (tab.key === split.a ? 0 : 2) : 0;
            return (
              <div
                key={tab.key}
                className={`terminal-pane ${inSplit(tab.key) ? "split" : ""} ${inSplit(tab.key) && tab.key === active ? "focused" : ""}`}
                hidden={!shown}
                style={{ ...paneStyle(tab.key), order }}
              >
                {inSplit(tab.key) && (
                  <div
                    className="terminal-pane-head"
                    onClick={() => {
                      setActive(tab.key);
                      terminalSessions.get(tab.key)?.focus();
                    }}
                  >
                    <span className={`terminal-dot ${tab.exited ? "" : "live"}`} />
                    <span className="grow ellipsis">{tab.title}</span>
                    <button
                      className="terminal-tab-close"
                      aria-label="Close this shell"
                      title="Close this shell"
                      onClick={(e) => {
                        // The header would make the closed tab active again.
                        e.stopPropagation();
                        askClose(tab.key);
                      }}
                    >
                      <Icon name="close" size={12} />
                    </button>
                  </div>
                )}
                <TerminalView
                  serverId={serverId}
                  command={tab.command}
                  sessionKey={tab.key}
                  generation={tab.generation}
                  visible={shown && pageShown}
                  onExit={(code) => change(tab.key, (t) => ({ ...t, exited: true, exitCode: code }))}
                  onTitle={(title) => change(tab.key, (t) => titleFromShell(t, title, label))}
                  onShortcut={shortcut}
                  onFocus={() => setActive(tab.key)}
                  onSearch={(search) => searches.current.set(tab.key, search)}
                />
                {tab.exited && (
                  <div className="terminal-exited">
                    <p>{exitedText(tab.exitCode)}</p>
                    <div className="row">
                      <button className="button primary" onClick={() => change(tab.key, (t) => ({ ...t, exited: false, exitCode: undefined, generation: t.generation + 1 }))}>
                        Restart shell
                      </button>
                      <button className="button" onClick={() => removeTab(tab.key)}>
                        Close tab
                      </button>
                    </div>
                  </div>
                )}
              </div>
            );
          })}
          {splitShown && <div className="terminal-divider" style={{ order: 1 }} onMouseDown={dragDivider} />}
          {findOpen && (
            <TerminalFindBar
              ref={findBar}
              initialText={findText}
              search={() => searches.current.get(active)}
              lowered={splitShown}
              activeKey={active}
              onClose={() => {
                setFindOpen(false);
                setFindText("");
                terminalSessions.get(active)?.focus();
              }}
            />
          )}
        </div>
        {snippets && serverId !== null && <SnippetsPanel serverId={serverId} />}
      </div>
      {closingTab && (
        <ConfirmModal
          title="Close this shell?"
          message="The shell and anything still running in it will be stopped."
          confirmLabel="Close"
          danger
          onConfirm={() => removeTab(closingTab.key)}
          onClose={() => setClosing(null)}
        />
      )}
    </div>
  );
}

function RenameInput({ title, onDone }: { title: string; onDone: (text: string | null) => void }) {
  const [text, setText] = useState(title);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  return (
    <input
      ref={input}
      className="terminal-rename"
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => onDone(text)}
      onKeyDown={(e) => {
        if (e.key === "Enter") onDone(text);
        if (e.key === "Escape") onDone(null);
      }}
    />
  );
}
