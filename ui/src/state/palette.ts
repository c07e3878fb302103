// The command palette's items: servers, pages of the active server, app pages and actions.
import type { Server } from "../api/servers";
import { shellApi } from "../api/app";
import { errorText, toast } from "../ipc";
import { runAction } from "./actions";
import { openAssistant } from "./assistant";
import { connect, disconnect } from "./connection";
import { openServer, setModule, showLibrary, showPage } from "./navigation";
import { pageRegistry } from "./pages";
import { sshCommandLine } from "./server_facts";
import { activeServer, connOf, type ViewState } from "./view";

export type PaletteSection = "Servers" | "Go to" | "Quarn" | "Actions";

export interface PaletteItem {
  id: string;
  title: string;
  subtitle?: string;
  section: PaletteSection;
  server?: Server;
  icon?: string;
  shortcut?: string;
  run: () => void;
}

export async function copySshCommand(server: Server): Promise<void> {
  try {
    await shellApi.copyText(sshCommandLine(server));
    toast("SSH command copied");
  } catch (reason) {
    toast(errorText(reason), "error");
  }
}

export function buildPaletteItems(view: ViewState): PaletteItem[] {
  const items: PaletteItem[] = view.servers.map((server) => ({
    id: `server:${server.id}`,
    title: server.name,
    subtitle: `${server.username}@${server.host}`,
    section: "Servers",
    server,
    run: () => openServer(server.id),
  }));
  const current = activeServer(view);
  if (current) {
    pageRegistry.forEach((page, i) =>
      items.push({
        id: `page:${page.id}`,
        title: page.title,
        subtitle: current.name,
        section: "Go to",
        icon: page.id,
        shortcut: i < 9 ? `Ctrl+${i + 1}` : undefined,
        run: () => setModule(current.id, page.id),
      }),
    );
  }
  items.push(
    { id: "app:library", title: "All Servers", subtitle: "Server library", section: "Quarn", icon: "servers", shortcut: "Ctrl+0", run: showLibrary },
    { id: "app:alerts", title: "Alerts", section: "Quarn", icon: "alerts", run: () => showPage("alerts") },
    { id: "app:tunnels", title: "Tunnels", section: "Quarn", icon: "tunnels", run: () => showPage("tunnels") },
    { id: "app:activity", title: "Activity", section: "Quarn", icon: "activity", run: () => showPage("activity") },
  );
  const actions: [string, string, string, string | undefined][] = [
    ["newServer", "Add Server…", "add", "Ctrl+N"],
    ["localTerminal", "New Local Terminal", "terminal", "Ctrl+Shift+T"],
    ["tasks", "Show Tasks", "tasks", "Ctrl+J"],
    ["settings", "Settings…", "settings", "Ctrl+comma"],
    ["toggleAppearance", "Toggle Appearance", "appearance", undefined],
    ["checkUpdates", "Check for Updates…", "update", undefined],
  ];
  for (const [action, title, icon, shortcut] of actions)
    items.push({ id: `action:${action}`, title, section: "Actions", icon, shortcut, run: () => runAction(action) });
  if (current && connOf(view, current.id).state === "connected") {
    items.push(
      {
        id: "action:reconnect",
        title: `Reconnect ${current.name}`,
        section: "Actions",
        icon: "reconnect",
        run: () => void disconnect(current.id).then(() => connect(current.id)),
      },
      {
        id: "action:copySsh",
        title: `Copy SSH Command for ${current.name}`,
        subtitle: sshCommandLine(current),
        section: "Actions",
        icon: "copy",
        run: () => void copySshCommand(current),
      },
      {
        id: "action:ask",
        title: `Ask AI about ${current.name}`,
        section: "Actions",
        icon: "assistant",
        run: () => openAssistant({ serverId: current.id }),
      },
    );
  }
  return items;
}

// The items with their lower-case title and subtitle, worked out once per list, so that a key in
// the search field only compares texts.
export interface PreparedItems {
  items: PaletteItem[];
  titles: string[];
  subtitles: string[];
}

export function preparePaletteItems(items: PaletteItem[]): PreparedItems {
  return { items, titles: items.map((i) => i.title.toLowerCase()), subtitles: items.map((i) => (i.subtitle ?? "").toLowerCase()) };
}

// Items whose title starts with the query first, then those that only contain it.
export function filterPrepared(prepared: PreparedItems, query: string): PaletteItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return prepared.items;
  const first: PaletteItem[] = [];
  const rest: PaletteItem[] = [];
  prepared.items.forEach((item, i) => {
    const title = prepared.titles[i];
    if (title.startsWith(q)) first.push(item);
    else if (title.includes(q) || prepared.subtitles[i].includes(q)) rest.push(item);
  });
  return first.length ? (rest.length ? [...first, ...rest] : first) : rest;
}

export function filterPaletteItems(items: PaletteItem[], query: string): PaletteItem[] {
  return filterPrepared(preparePaletteItems(items), query);
}
