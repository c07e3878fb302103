// The window's one layout: top bar, exactly one visible view, and the overlays.
import { useEffect } from "react";
import { LibraryPage } from "../pages/library/LibraryPage";
import { ServerForm } from "../pages/server-form/ServerForm";
import { SettingsDialog } from "../pages/settings/SettingsDialog";
import { lockStore } from "../state/lock";
import { useStore } from "../state/store";
import { serverOf, viewStore } from "../state/view";
import { AssistantDialog } from "./AssistantDialog";
import { ErrorBox } from "./dialogs";
import { LockScreen } from "./LockScreen";
import { ActivityPage, AlertsPage, TerminalPage, TunnelsPage } from "./page_components";
import { Palette } from "./Palette";
import { startFrontEnd } from "./startup";
import { TasksDrawer } from "./TasksDrawer";
import { Toasts } from "./Toasts";
import { TopBar } from "./TopBar";
import { UpdateDialog } from "./UpdateDialog";
import { Workspace } from "./Workspace";

function MainArea() {
  const view = useStore(viewStore);
  if (view.loadError) {
    return (
      <div className="main-error">
        <ErrorBox>{view.loadError}</ErrorBox>
      </div>
    );
  }
  if (!view.loaded) return null;
  return (
    <>
        <div className="view" hidden={view.active !== "library"}>
          <LibraryPage />
        </div>
        {view.localTerms.map((term) => (
          <div key={term.id} className="view" hidden={view.active !== term.id}>
            <TerminalPage serverId={null} label={term.title} place={term.id} />
          </div>
        ))}
        {view.tabs.map((id) => {
          const server = serverOf(view, id);
          return server ? <Workspace key={id} server={server} hidden={view.active !== id} /> : null;
        })}
        {view.active === "page:alerts" && (
          <div className="view">
            <AlertsPage />
          </div>
        )}
        {view.active === "page:tunnels" && (
          <div className="view">
            <TunnelsPage />
          </div>
        )}
        {view.active === "page:activity" && (
          <div className="view">
            <ActivityPage />
          </div>
        )}
    </>
  );
}

export function Frame() {
  useEffect(() => startFrontEnd(), []);
  const { locked } = useStore(lockStore);
  // While locked the whole frame is inert (no focus, no key, no click reaches it) and not drawn:
  // a translucent veil alone would leave server names and terminal text legible, as a backdrop
  // blur needs accelerated compositing, which the window may run without.
  return (
    <>
      <div className="frame" inert={locked}>
        <TopBar />
        <main className="main">
          <MainArea />
        </main>
        <TasksDrawer />
        <ServerForm />
        {/* The assistant opens Settings over itself to take a key. */}
        <AssistantDialog />
        <SettingsDialog />
        <UpdateDialog />
        <Palette />
        <Toasts />
      </div>
      <LockScreen />
    </>
  );
}
