// One open server: its sidebar and its pages behind the connection gate.
import { useState } from "react";
import type { Server } from "../api/servers";
import appIcon from "../assets/app-icon.png";
import { errorText } from "../ipc";
import { ForgetDamagedEntry } from "../pages/host-keys/ForgetDamagedEntry";
import { HostKeyChanged } from "../pages/host-keys/HostKeyChanged";
import { connect } from "../state/connection";
import { openServer, setModule, showLibrary, toggleSidebar } from "../state/navigation";
import { pageById, pageGroups, pageRegistry } from "../state/pages";
import { openServerForm } from "../state/server_form";
import { openSettings } from "../state/settings";
import { useStore } from "../state/store";
import { connOf, viewStore, type ConnState } from "../state/view";
import { ServerBadge } from "./badge";
import { Icon, Spinner } from "./icons";
import { Menu } from "./menu";
import { pageComponent } from "./page_components";
import { useAppVersion } from "./version";

export function ConnDot({ conn, attention }: { conn: ConnState; attention?: boolean }) {
  const kind =
    conn.state === "connected" ? (attention ? "warn" : "ok") : conn.state === "error" ? "error" : conn.state === "connecting" ? "pulse" : "idle";
  return <span className={`dot dot-${kind}`} aria-hidden="true" />;
}

function Sidebar({ server }: { server: Server }) {
  const view = useStore(viewStore);
  const version = useAppVersion();
  const current = pageById(view.modules[server.id]).id;
  const address = `${server.username}@${server.host}${server.port !== 22 ? `:${server.port}` : ""}`;
  return (
    <aside className="server-sidebar">
      <div className="sidebar-head">
        <Menu
          align="left"
          button={(toggle) => (
            <button className="switcher" onClick={toggle}>
              <ConnDot conn={connOf(view, server.id)} />
              <span className="switcher-name">{server.name}</span>
              <Icon name="chevronDown" size={12} />
            </button>
          )}
          items={[
            ...view.servers.map((s) => ({
              label: (
                <>
                  <ServerBadge server={s} size={18} />
                  <span className="grow">{s.name}</span>
                  {s.id === server.id && <Icon name="check" size={14} />}
                </>
              ),
              onSelect: () => openServer(s.id),
            })),
            { label: "All Servers", onSelect: showLibrary, separatorBefore: true },
            { label: "Add Server…", onSelect: () => openServerForm(null) },
          ]}
        />
        <button className="icon-button" title="Hide the sidebar (Ctrl+Shift+S)" aria-label="Hide the sidebar" onClick={toggleSidebar}>
          <Icon name="sidebar" />
        </button>
      </div>
      {/* One line each for the address and the system, the system's held while it is not yet
          known: it comes with the connection, and a sidebar that grew then would move the page
          list under a click already on its way. */}
      <div className="sidebar-address">
        <span className="mono small" title={address}>
          {address}
        </span>
        <span className="muted small" title={server.osName || undefined}>
          {server.osName || "\u00a0"}
        </span>
      </div>
      <nav className="sidebar-nav">
        {pageGroups.map((group) => (
          <div key={group}>
            <div className="sidebar-group">{group}</div>
            {pageRegistry
              .filter((p) => p.group === group)
              .map((p) => (
                <button key={p.id} className={`nav-item ${current === p.id ? "on" : ""}`} onClick={() => setModule(server.id, p.id)}>
                  <Icon name={p.id} />
                  {p.title}
                </button>
              ))}
          </div>
        ))}
      </nav>
      <div className="sidebar-foot">
        <img src={appIcon} width={20} height={20} alt="" />
        <div className="grow">
          <div className="small strong">Quarn</div>
          <div className="muted small">Version {version}</div>
        </div>
        <button className="icon-button" title="Settings" aria-label="Settings" onClick={() => openSettings("general")}>
          <Icon name="settings" />
        </button>
      </div>
    </aside>
  );
}

function Gate({ server, conn }: { server: Server; conn: ConnState }) {
  if (conn.state === "idle" || conn.state === "connecting")
    return (
      <div className="gate">
        <Spinner size={22} />
        <p>Connecting to {server.host}…</p>
      </div>
    );
  if (conn.state !== "error") return null;
  if (conn.error.kind === "hostKeyChanged") return <HostKeyChanged server={server} trusted={conn.error.trustedKey} jumpHost={conn.error.jumpHost} />;
  return (
    <div className="gate">
      <Icon name={conn.error.kind === "authFailed" ? "key" : "plug"} size={30} className="muted" />
      <h2>{conn.error.kind === "authFailed" ? "Login failed" : "Could not connect"}</h2>
      <p className="gate-text selectable">{errorText(conn.error)}</p>
      <div className="row">
        <button className="button primary" onClick={() => void connect(server.id)}>
          Try again
        </button>
        <button className="button" onClick={() => openServerForm(server)}>
          Edit connection…
        </button>
      </div>
      {conn.error.damagedTrustEntry && <ForgetDamagedEntry server={server} />}
    </div>
  );
}

// A page first shown under the gate made its reads against a connection that was not there, and
// their failures are all it has: it starts afresh once the connection is back, so that it reads
// again. A page first shown while connected keeps its state through the outage. The answer is the
// key of the page's mount.
function useFreshAfterGate(page: string, gated: boolean): string {
  const [mount, setMount] = useState({ page, gated, count: 0 });
  if (mount.page !== page) setMount({ page, gated, count: mount.count });
  else if (mount.gated && !gated) setMount({ page, gated, count: mount.count + 1 });
  return `${page}:${mount.count}`;
}

export function Workspace({ server, hidden }: { server: Server; hidden: boolean }) {
  const view = useStore(viewStore);
  const conn = connOf(view, server.id);
  const page = pageById(view.modules[server.id]).id;
  const [terminalMounted, setTerminalMounted] = useState(false);
  // Once the pages have been shown they stay mounted through a drop and its reconnects, under the
  // gate drawn over them: a shell's output, a page's state and a half-typed dialog outlive an
  // outage of any length. Before the first connection the gate stands alone.
  const [pagesMounted, setPagesMounted] = useState(false);
  if (!pagesMounted && conn.state === "connected") setPagesMounted(true);
  if (!terminalMounted && (page === "terminal" || (view.terminalRequests[server.id]?.length ?? 0) > 0)) setTerminalMounted(true);
  const Page = pageComponent(page);
  const Terminal = pageComponent("terminal");
  const gated = conn.state !== "connected";
  const pageMount = useFreshAfterGate(page, gated && pagesMounted);
  const terminalMount = useFreshAfterGate(terminalMounted ? "terminal" : "", gated && pagesMounted);
  return (
    <div className="workspace" hidden={hidden}>
      {view.sidebarHidden ? (
        <button className="icon-button sidebar-show" title="Show the sidebar (Ctrl+Shift+S)" aria-label="Show the sidebar" onClick={toggleSidebar}>
          <Icon name="sidebar" />
        </button>
      ) : (
        <Sidebar server={server} />
      )}
      <div className="workspace-content">
        {pagesMounted && (
          <>
            {terminalMounted && (
              <div key={terminalMount} className="page-host" hidden={page !== "terminal"} inert={gated}>
                <Terminal server={server} />
              </div>
            )}
            {page !== "terminal" && (
              <div key={pageMount} className="page-host" inert={gated}>
                <Page server={server} />
              </div>
            )}
          </>
        )}
        {gated && (
          <div className={pagesMounted ? "gate-over" : undefined}>
            <Gate server={server} conn={conn} />
          </div>
        )}
      </div>
    </div>
  );
}
