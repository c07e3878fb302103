// The top bar: application pages, one tab per open server or local terminal, and global buttons.
import { useEffect, useRef, type MouseEvent, type WheelEvent } from "react";
import { fleetApi } from "../api/fleet";
import { lockApi } from "../api/lock";
import { tunnelsApi } from "../api/tunnels";
import { errorText, toast } from "../ipc";
import { openAssistant } from "../state/assistant";
import { askCloseLocalTerminal, closeTab, openLocalTerminal, showLibrary, showPage, showView } from "../state/navigation";
import { useReadOnEvent } from "../state/newest_only";
import { openServerForm } from "../state/server_form";
import { openSettings, settingsStore } from "../state/settings";
import { useStore } from "../state/store";
import { activeServer, connOf, serverOf, viewStore } from "../state/view";
import { ServerBadge } from "./badge";
import { pressDragRegion } from "./drag_region";
import { Icon, Spinner } from "./icons";
import { TasksButton } from "./TasksDrawer";

// A count that cannot be read is not shown.
const readAlerts = () => fleetApi.alerts().then((s) => s.firing.length, () => null);
const readTunnels = () => tunnelsApi.list().then((s) => s.active.length, () => null);

// The bar moves the window, except where a control takes the press.
function dragWindow(e: MouseEvent): void {
  if ((e.target as Element).closest("button, input, [role=tab]")) return;
  pressDragRegion(e);
}

// The strip has no scrollbar: the wheel moves it sideways, and a tab made active, or opened, is
// brought into it (only then: the strip stays where the wheel left it between those), the last
// tab with the "Add server" button after it.
function useTabStrip(active: string, count: number) {
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = strip.current;
    const tab = box?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    if (!box || !tab) return;
    const start = tab.getBoundingClientRect().left - box.getBoundingClientRect().left + box.scrollLeft;
    // The last tab brings the "Add server" button after it along.
    const tabs = box.querySelectorAll('[role="tab"]');
    const end = tabs[tabs.length - 1] === tab ? box.scrollWidth : start + tab.offsetWidth;
    if (start < box.scrollLeft) box.scrollLeft = start;
    else if (end > box.scrollLeft + box.clientWidth) box.scrollLeft = end - box.clientWidth;
  }, [active, count]);
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    const box = e.currentTarget;
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? box.clientWidth : 1;
    box.scrollLeft += unit * (Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY);
  };
  return { strip, onWheel };
}

export function TopBar() {
  const view = useStore(viewStore);
  const { strip, onWheel } = useTabStrip(view.active, view.tabs.length + view.localTerms.length);
  const { settings } = useStore(settingsStore);
  const alerts = useReadOnEvent(readAlerts, "alerts-changed");
  const tunnels = useReadOnEvent(readTunnels, "tunnels-changed");
  const current = activeServer(view);
  const nav = (label: string, target: string, onClick: () => void, count?: number | null, warn?: boolean) => (
    <button className={`topbar-nav ${view.active === target ? "on" : ""}`} onClick={onClick}>
      {label}
      {count ? <span className={`count ${warn ? "count-warn" : ""}`}>{count}</span> : null}
    </button>
  );
  return (
    <header className="topbar" onMouseDown={dragWindow}>
      {nav("Servers", "library", showLibrary)}
      {nav("Alerts", "page:alerts", () => showPage("alerts"), alerts, true)}
      {nav("Tunnels", "page:tunnels", () => showPage("tunnels"), tunnels)}
      {nav("Activity", "page:activity", () => showPage("activity"))}
      <div className="tabstrip" role="tablist" ref={strip} onWheel={onWheel}>
        {view.tabs.map((id) => {
          const server = serverOf(view, id);
          if (!server) return null;
          const conn = connOf(view, id);
          return (
            <div
              key={id}
              role="tab"
              tabIndex={0}
              aria-selected={view.active === id}
              className={`tab ${view.active === id ? "on" : ""}`}
              title={`${server.username}@${server.host}`}
              onClick={() => showView(id)}
              onKeyDown={(e) => e.key === "Enter" && showView(id)}
              onAuxClick={(e) => e.button === 1 && closeTab(id)}
            >
              <ServerBadge server={server} size={18} />
              <span className="tab-title">{server.name}</span>
              {conn.state === "connecting" && <Spinner size={12} />}
              {conn.state === "error" && <span className="dot dot-error" aria-label="Connection error" />}
              <button className="tab-close" aria-label={`Close ${server.name}`} onClick={(e) => (e.stopPropagation(), closeTab(id))}>
                <Icon name="close" size={12} />
              </button>
            </div>
          );
        })}
        {view.localTerms.map((term) => (
          <div
            key={term.id}
            role="tab"
            tabIndex={0}
            aria-selected={view.active === term.id}
            className={`tab ${view.active === term.id ? "on" : ""}`}
            title="A terminal on this computer"
            onClick={() => showView(term.id)}
            onKeyDown={(e) => e.key === "Enter" && showView(term.id)}
            onAuxClick={(e) => e.button === 1 && void askCloseLocalTerminal(term.id)}
          >
            <span className="badge badge-terminal">
              <Icon name="terminal" size={11} />
            </span>
            <span className="tab-title">{term.title}</span>
            <button className="tab-close" aria-label={`Close ${term.title}`} onClick={(e) => (e.stopPropagation(), void askCloseLocalTerminal(term.id))}>
              <Icon name="close" size={12} />
            </button>
          </div>
        ))}
        <button className="icon-button" title="Add server" aria-label="Add server" onClick={() => openServerForm(null)}>
          <Icon name="add" />
        </button>
      </div>
      <div className="topbar-right">
        {settings?.requireUnlock && (
          <button className="icon-button" title="Lock Quarn" aria-label="Lock Quarn" onClick={() => lockApi.now().catch((r) => toast(errorText(r), "error"))}>
            <Icon name="lock" />
          </button>
        )}
        <button
          className="icon-button"
          disabled={!current}
          title={current ? `Ask AI about ${current.name}` : "Ask AI (open a server first)"}
          aria-label="Ask AI"
          onClick={() => current && openAssistant({ serverId: current.id })}
        >
          <Icon name="assistant" />
        </button>
        <TasksButton />
        <button className="icon-button" title="New local terminal (Ctrl+Shift+T)" aria-label="New local terminal" onClick={openLocalTerminal}>
          <Icon name="terminal" />
        </button>
        <button className="icon-button" title="Settings" aria-label="Settings" onClick={() => openSettings("general")}>
          <Icon name="settings" />
        </button>
      </div>
    </header>
  );
}
