// The window's frame: title bar, sidebar and the main area. The pages come with their features.
import appIcon from "./assets/app-icon.png";
import { Toasts } from "./Toasts";

export function Frame() {
  return (
    <div className="frame">
      <header className="topbar">
        <img className="topbar-icon" src={appIcon} alt="" />
        <span className="topbar-title">Quarn</span>
      </header>
      <div className="body">
        <nav className="sidebar" aria-label="Navigation">
          <div className="sidebar-heading">Servers</div>
          <div className="sidebar-empty">No servers yet</div>
        </nav>
        <main className="content">
          <div className="empty-state">
            <img src={appIcon} alt="" width={64} height={64} />
            <h1>Quarn</h1>
            <p>Run Linux servers over SSH.</p>
          </div>
        </main>
      </div>
      <Toasts />
    </div>
  );
}
