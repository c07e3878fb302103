// Navigation operations of the view state.
import { serversApi, type Server } from "../api/servers";
import { confirmDialog, errorText } from "../ipc";
import { connect, disconnect, isBusyOrConnected } from "./connection";
import { localTerminalNumber, viewStore, type AppPage } from "./view";

// `devTab` is a hint for the page opened: a tab of it, or a part such as "services/nginx.service".
export function openServer(id: string, page?: string, devTab?: string): void {
  viewStore.set((s) => ({
    tabs: s.tabs.includes(id) ? s.tabs : [...s.tabs, id],
    active: id,
    modules: page ? { ...s.modules, [id]: page } : s.modules,
    devTab: devTab ?? (page ? null : s.devTab),
  }));
  if (!isBusyOrConnected(id)) void connect(id);
}

export function closeTab(id: string): void {
  const { tabs, active } = viewStore.get();
  const index = tabs.indexOf(id);
  if (index < 0) return;
  const rest = tabs.filter((t) => t !== id);
  const next = active !== id ? active : (rest[index] ?? rest[rest.length - 1] ?? "library");
  viewStore.set({ tabs: rest, active: next });
  void disconnect(id);
}

export function showView(view: string): void {
  viewStore.set({ active: view });
}

export function showLibrary(): void {
  showView("library");
}

export function showPage(page: AppPage): void {
  showView(`page:${page}`);
}

export function setModule(id: string, page: string): void {
  viewStore.set((s) => ({ modules: { ...s.modules, [id]: page } }));
}

export function openLocalTerminal(): void {
  viewStore.set((s) => {
    const number = Math.max(0, ...s.localTerms.map((t) => localTerminalNumber(t.id))) + 1;
    const term = { id: `local:${number}`, title: number === 1 ? "Local" : `Local ${number}` };
    return { localTerms: [...s.localTerms, term], active: term.id };
  });
}

export function closeLocalTerminal(id: string): void {
  const { localTerms, active, tabs } = viewStore.get();
  const index = localTerms.findIndex((t) => t.id === id);
  if (index < 0) return;
  const rest = localTerms.filter((t) => t.id !== id);
  const next =
    active !== id
      ? active
      : (rest[index]?.id ?? rest[rest.length - 1]?.id ?? tabs[tabs.length - 1] ?? "library");
  viewStore.set({ localTerms: rest, active: next });
}

export async function askCloseLocalTerminal(id: string): Promise<void> {
  const term = viewStore.get().localTerms.find((t) => t.id === id);
  if (!term) return;
  const yes = await confirmDialog("The shells in it and anything still running in them will be stopped.", {
    title: `Close ${term.title}?`,
    kind: "warning",
    okLabel: "Close",
    cancelLabel: "Cancel",
  });
  if (yes) closeLocalTerminal(id);
}

export function toggleSidebar(): void {
  const hidden = !viewStore.get().sidebarHidden;
  viewStore.set({ sidebarHidden: hidden });
  try {
    localStorage.setItem("sidebar.hidden", hidden ? "1" : "0");
  } catch {
    // A web view without storage keeps the choice for this run only.
  }
}

export function showFailedServices(serverId: string): void {
  viewStore.set({ procFocus: { serverId, tab: "services", failedOnly: true } });
  openServer(serverId, "processes");
}

let requestCounter = 0;

export function openTerminal(serverId: string, title: string, command: string): void {
  const request = { key: `req-${++requestCounter}`, title, command };
  viewStore.set((s) => ({
    terminalRequests: { ...s.terminalRequests, [serverId]: [...(s.terminalRequests[serverId] ?? []), request] },
    modules: { ...s.modules, [serverId]: "terminal" },
  }));
}

export function upsertServer(server: Server): void {
  viewStore.set((s) => ({
    servers: s.servers.some((v) => v.id === server.id)
      ? s.servers.map((v) => (v.id === server.id ? server : v))
      : [...s.servers, server],
  }));
}

export function removeServer(id: string): void {
  viewStore.set((s) => ({
    servers: s.servers.filter((v) => v.id !== id),
    tabs: s.tabs.filter((t) => t !== id),
    active: s.active === id ? "library" : s.active,
  }));
}

export async function loadServers(): Promise<boolean> {
  try {
    const servers = await serversApi.list();
    viewStore.set({ servers, loaded: true, loadError: null });
    return true;
  } catch (reason) {
    viewStore.set({ loadError: errorText(reason) });
    return false;
  }
}
