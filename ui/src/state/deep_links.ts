// Links of the "quarn" scheme handed over by the desktop shell, at start and later.
import { shellApi } from "../api/app";
import { tunnelsApi, type Tunnel } from "../api/tunnels";
import { confirmDialog, errorText, listen, toast } from "../ipc";
import { openAssistant } from "./assistant";
import { openServer, showLibrary, showPage } from "./navigation";
import { pageRegistry } from "./pages";
import { viewStore } from "./view";

let isLocked: () => boolean = () => false;
let queued: string[] = [];

export function setLinkQueueTest(test: () => boolean): void {
  isLocked = test;
}

export function takeQueuedLinks(): string[] {
  const links = queued;
  queued = [];
  return links;
}

export interface ParsedLink {
  action: string;
  parts: string[];
  query: URLSearchParams;
}

// None when the text is not a quarn link or one of its parts cannot be decoded.
export function parseLink(text: string): ParsedLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "quarn:") return null;
  const raw = [url.hostname, ...url.pathname.split("/")].filter((p) => p !== "");
  let parts: string[];
  try {
    parts = raw.map((p) => decodeURIComponent(p));
  } catch {
    return null;
  }
  return { action: (parts[0] ?? "").toLowerCase(), parts, query: url.searchParams };
}

export function pageFromLink(part: string | undefined): string | undefined {
  if (part === undefined) return undefined;
  const wanted = part.toLowerCase().replaceAll("-", "");
  return pageRegistry.find(
    (p) => p.id.toLowerCase() === wanted || p.title.toLowerCase().replace(/[^a-z]/g, "") === wanted,
  )?.id;
}

function findServer(part: string | undefined) {
  if (part === undefined) return undefined;
  const lower = part.toLowerCase();
  return viewStore.get().servers.find((s) => s.id === part || s.name.toLowerCase() === lower);
}

export function tunnelDescription(tunnel: Tunnel): string {
  switch (tunnel.kind) {
    case "Local":
      return `localhost:${tunnel.localPort} → ${tunnel.targetHost}:${tunnel.targetPort}`;
    case "Remote":
      return `server:${tunnel.remotePort} → ${tunnel.targetHost}:${tunnel.targetPort}`;
    default:
      return `SOCKS5 localhost:${tunnel.localPort}`;
  }
}

async function runTunnelLink(parts: string[]): Promise<string | null> {
  const stop = (parts[1] ?? "").toLowerCase() === "stop";
  const name = parts.slice(2).join("/");
  const { tunnels } = await tunnelsApi.list();
  const tunnel = tunnels.find((t) => t.name.toLowerCase() === name.toLowerCase() || t.id === name);
  if (!tunnel) return "no such tunnel";
  const verb = stop ? "stop" : "start";
  const yes = await confirmDialog(`A link asked Quarn to ${verb} ${tunnelDescription(tunnel)}.`, {
    title: `${stop ? "Stop" : "Start"} the tunnel “${tunnel.name}”?`,
    kind: "info",
  });
  if (!yes) return null;
  try {
    await (stop ? tunnelsApi.stop(tunnel.id) : tunnelsApi.start(tunnel.id));
  } catch (reason) {
    toast(errorText(reason), "error");
  }
  showPage("tunnels");
  return null;
}

async function runLink(link: ParsedLink): Promise<string | null> {
  const { action, parts } = link;
  switch (action) {
    case "open":
    case "connect": {
      const server = findServer(parts[1]);
      if (!server) return "no such server";
      const page = pageFromLink(parts[2]);
      openServer(server.id, page ?? "overview", page && parts.length > 3 ? parts.slice(3).join("/") : undefined);
      return null;
    }
    case "page": {
      const page = (parts[1] ?? "").toLowerCase();
      if (page === "" || page === "servers" || page === "library") showLibrary();
      else if (page === "alerts" || page === "tunnels" || page === "activity") showPage(page);
      else return "no such page";
      return null;
    }
    case "tunnel":
      return runTunnelLink(parts);
    case "ask": {
      const server = findServer(parts[1]);
      if (!server) return "no such server";
      openServer(server.id);
      openAssistant({ serverId: server.id, question: link.query.get("q") ?? "", autoSend: false });
      return null;
    }
    default:
      return "unknown action";
  }
}

export async function handleLink(text: string): Promise<void> {
  const link = parseLink(text);
  if (!link) return;
  if (isLocked()) {
    queued.push(text);
    return;
  }
  const reason = await runLink(link);
  if (reason) toast(`Link not understood: ${reason} — ${text}`, "error");
}

async function handleAll(links: readonly unknown[]): Promise<void> {
  for (const link of links) {
    if (typeof link !== "string") continue;
    await handleLink(link).catch(() => {});
  }
}

// Links run one after another, in the order they came: one that waits on a confirmation holds
// those behind it.
let linksInOrder: Promise<void> = Promise.resolve();

function runInOrder(links: Promise<readonly unknown[]> | readonly unknown[]): Promise<void> {
  linksInOrder = linksInOrder.then(async () => handleAll(await links));
  return linksInOrder;
}

// The listener is set before the start links are asked for: the back end keeps what is handed over
// until that ask, and sends what comes later as events, which then wait behind the start links.
export async function startDeepLinks(): Promise<void> {
  const started = runInOrder(shellApi.startLinks().then((links) => links ?? [], () => []));
  await listen<string[]>("deep-link://new-url", (e) => void runInOrder(Array.isArray(e.payload) ? e.payload : []));
  await started;
}
