// The pages and what each per-server page shows. Pages of features still to come say so. Every
// page loads on first view.
import type { ComponentType } from "react";
import type { Server } from "../api/servers";
import { NotAvailable } from "./dialogs";
import { lazyPage } from "./lazy_page";

export const TerminalPage = lazyPage(() => import("../pages/terminal/TerminalPage").then((m) => m.TerminalPage));
export const AlertsPage = lazyPage(() => import("../pages/alerts/AlertsPage").then((m) => m.AlertsPage));
export const TunnelsPage = lazyPage(() => import("../pages/tunnels/TunnelsPage").then((m) => m.TunnelsPage));
export const ActivityPage = lazyPage(() => import("../pages/activity/ActivityPage").then((m) => m.ActivityPage));
const OverviewPage = lazyPage(() => import("../pages/overview/OverviewPage").then((m) => m.OverviewPage));
const FilesPage = lazyPage(() => import("../pages/files/FilesPage").then((m) => m.FilesPage));
const CronPage = lazyPage(() => import("../pages/cron/CronPage").then((m) => m.CronPage));
const UsersPage = lazyPage(() => import("../pages/users/UsersPage").then((m) => m.UsersPage));
const ProcessesPage = lazyPage(() => import("../pages/processes/ProcessesPage").then((m) => m.ProcessesPage));
const LogsPage = lazyPage(() => import("../pages/logs/LogsPage").then((m) => m.LogsPage));
const BackupsPage = lazyPage(() => import("../pages/backups/BackupsPage").then((m) => m.BackupsPage));
const DeployPage = lazyPage(() => import("../pages/deploy/DeployPage").then((m) => m.DeployPage));
const FirewallPage = lazyPage(() => import("../pages/firewall/FirewallPage").then((m) => m.FirewallPage));
const RuntimesPage = lazyPage(() => import("../pages/runtimes/RuntimesPage").then((m) => m.RuntimesPage));
const DockerPage = lazyPage(() => import("../pages/docker/DockerPage").then((m) => m.DockerPage));
const DatabasesPage = lazyPage(() => import("../pages/databases/DatabasesPage").then((m) => m.DatabasesPage));
const DbClientPage = lazyPage(() => import("../pages/dbclient/DbClientPage").then((m) => m.DbClientPage));
const WebServersPage = lazyPage(() => import("../pages/web-servers/WebServersPage").then((m) => m.WebServersPage));
const CertificatesPage = lazyPage(() => import("../pages/certificates/CertificatesPage").then((m) => m.CertificatesPage));
const QuickActionsPage = lazyPage(() => import("../pages/quick-actions/QuickActionsPage").then((m) => m.QuickActionsPage));

export type ServerPage = ComponentType<{ server: Server }>;

const pageComponents: Record<string, ServerPage> = {
  overview: OverviewPage,
  files: FilesPage,
  cron: CronPage,
  users: UsersPage,
  processes: ProcessesPage,
  logs: LogsPage,
  backups: BackupsPage,
  deploy: DeployPage,
  firewall: FirewallPage,
  quickActions: QuickActionsPage,
  runtimes: RuntimesPage,
  docker: DockerPage,
  databases: DatabasesPage,
  databaseClient: DbClientPage,
  webServers: WebServersPage,
  certificates: CertificatesPage,
  terminal: ({ server }) => <TerminalPage serverId={server.id} label={server.name} />,
};

export function pageComponent(id: string): ServerPage {
  return pageComponents[id] ?? NotAvailable;
}
