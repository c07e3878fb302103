// The front end's start-up, run once when the frame is first shown.
import { appApi } from "../api/app";
import { listen, setActiveServerName } from "../ipc";
import { onAction, startActions } from "../state/actions";
import { startFleetWatch, startLivePoll } from "../state/connection";
import { startDeepLinks } from "../state/deep_links";
import { startLock } from "../state/lock";
import { loadServers, openServer } from "../state/navigation";
import { startQuit } from "../state/quit";
import { openServerForm } from "../state/server_form";
import { loadSettings } from "../state/settings";
import { startTasks } from "../state/tasks";
import { startTheme } from "../state/theme";
import { startUpdateSchedule } from "../state/updates";
import { activeServer, serverOf, viewStore } from "../state/view";
import { startColumnWidths } from "./column_widths";

let started = false;

export function startFrontEnd(): void {
  if (started) return;
  started = true;
  setActiveServerName(() => activeServer(viewStore.get())?.name ?? "");
  void startTasks().catch(() => {});
  void startLock().catch(() => {});
  void startQuit();
  startUpdateSchedule();
  startActions();
  onAction("newServer", () => openServerForm(null));
  startColumnWidths();
  startTheme();
  void loadSettings().catch(() => {});
  startLivePoll();
  startFleetWatch();
  void listen<string>("tray-open-server", (e) => {
    if (serverOf(viewStore.get(), String(e.payload))) openServer(String(e.payload));
  });
  void loadServers().then((ok) => {
    if (!ok) return;
    void startDeepLinks();
    appApi.devStartupRoute().catch(() => {});
  });
}
