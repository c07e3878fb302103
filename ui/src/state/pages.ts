// The per-server pages, in the order the sidebar, the palette, deep links and Ctrl+1..9 use.
export type PageGroup = "Server" | "Apps" | "Security";

export interface PageInfo {
  id: string;
  title: string;
  group: PageGroup;
}

export const pageRegistry: readonly PageInfo[] = [
  { id: "overview", title: "Overview", group: "Server" },
  { id: "quickActions", title: "Quick actions", group: "Server" },
  { id: "terminal", title: "Terminal", group: "Server" },
  { id: "files", title: "Files", group: "Server" },
  { id: "logs", title: "Logs", group: "Server" },
  { id: "processes", title: "Processes & Services", group: "Server" },
  { id: "docker", title: "Docker", group: "Apps" },
  { id: "webServers", title: "Web server", group: "Apps" },
  { id: "databases", title: "Databases", group: "Apps" },
  { id: "databaseClient", title: "Database Client", group: "Apps" },
  { id: "runtimes", title: "Runtimes", group: "Apps" },
  { id: "cron", title: "Cron jobs", group: "Apps" },
  { id: "backups", title: "Backups", group: "Apps" },
  { id: "deploy", title: "Deploy", group: "Apps" },
  { id: "users", title: "Users", group: "Security" },
  { id: "firewall", title: "Firewall", group: "Security" },
  { id: "certificates", title: "Certificates", group: "Security" },
];

export const pageGroups: readonly PageGroup[] = ["Server", "Apps", "Security"];

export function pageById(id: string | undefined): PageInfo {
  return pageRegistry.find((p) => p.id === id) ?? pageRegistry[0];
}
