// Wrappers of the application commands and of the shell's facilities that the page uses.
import { Channel, invoke } from "../ipc";

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  // Why this program cannot take the update (not installed from its package), when so.
  notInstallable?: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface FileDialogOptions {
  title: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export const appApi = {
  quit: () => invoke<null>("app_quit"),
  devStartupRoute: () => invoke<unknown>("dev_startup_route"),
  saveTextFile: (path: string, text: string) => invoke<null>("save_text_file", { path, text }),
};

export const shellApi = {
  version: () => invoke<string>("plugin:app|version"),
  copyText: (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text }),
  readText: () => invoke<string>("plugin:clipboard-manager|read_text"),
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  openFile: (options: FileDialogOptions) =>
    invoke<string | null>("plugin:dialog|open", { ...options, directory: false, multiple: false }),
  openPaths: (options: FileDialogOptions, directory: boolean) =>
    invoke<string[] | null>("plugin:dialog|open", { ...options, directory, multiple: true }),
  chooseFolder: (options: FileDialogOptions) =>
    invoke<string | null>("plugin:dialog|open", { ...options, directory: true, multiple: false }),
  saveFile: (options: FileDialogOptions) => invoke<string | null>("plugin:dialog|save", { ...options }),
  startLinks: () => invoke<string[] | null>("plugin:deep-link|get_current"),
  checkUpdate: (timeout: number) =>
    invoke<UpdateOffer | null>("plugin:updater|check", { timeout }),
  downloadAndInstall: (onProgress: (message: DownloadEvent) => void) =>
    invoke<null>("plugin:updater|download_and_install", { onEvent: new Channel(onProgress) }),
  restart: () => invoke<null>("plugin:process|restart"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  toggleMaximize: () => invoke<null>("plugin:window|internal_toggle_maximize"),
};
