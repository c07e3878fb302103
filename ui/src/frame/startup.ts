// The front end's start-up when the frame is shown.
import { appApi } from "../api/app";
import { listen, setActiveServerName } from "../ipc";
import { onAction, startActions } from "../state/actions";
import { handleConnectionChanged, startFleetWatch, startLivePoll, type ConnectionChange } from "../state/connection";
import { startDeepLinks } from "../state/deep_links";
import { startLock } from "../state/lock";
import { loadServers, openServer } from "../state/navigation";
import { startQuit } from "../state/quit";
import { openServerForm } from "../state/server_form";
import { openStartupRoute } from "../state/startup_route";
import { loadSettings } from "../state/settings";
import { startTasks } from "../state/tasks";
import { startTheme } from "../state/theme";
import { startUpdateSchedule } from "../state/updates";
import { activeServer, serverOf, viewStore } from "../state/view";
import { startColumnWidths } from "./column_widths";

let subscribed = false;

// Event subscriptions and the first reads live as long as the page.
function subscribeOnce(): void {
  if (subscribed) return;
  subscribed = true;
  setActiveServerName(() => activeServer(viewStore.get())?.name ?? "");
  void startTasks().catch(() => {});
  void startLock().catch(() => {});
  void startQuit();
  onAction("newServer", () => openServerForm(null));
  void loadSettings().catch(() => {});
  void listen<ConnectionChange>("connection-changed", (e) => handleConnectionChanged(e.payload));
  void listen<string>("tray-open-server", (e) => {
    if (serverOf(viewStore.get(), String(e.payload))) openServer(String(e.payload));
  });
  void loadServers().then((ok) => {
    if (!ok) return;
    void startDeepLinks();
    appApi.devStartupRoute().then(openStartupRoute, () => {});
  });
}

// Timers and window listeners end with the frame.
export function startFrontEnd(): () => void {
  subscribeOnce();
  const stops = [startUpdateSchedule(), startActions(), startColumnWidths(), startTheme(), startLivePoll(), startFleetWatch()];
  return () => {
    for (const stop of stops) stop();
  };
}
