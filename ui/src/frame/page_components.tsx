// What each per-server page shows. Pages of features still to come say so.
import type { ComponentType } from "react";
import type { Server } from "../api/servers";
import { FilesPage } from "../pages/files/FilesPage";
import { OverviewPage } from "../pages/overview/OverviewPage";
import { TerminalPage } from "../pages/terminal/TerminalPage";
import { NotAvailable } from "./dialogs";

export type ServerPage = ComponentType<{ server: Server }>;

const pageComponents: Record<string, ServerPage> = {
  overview: OverviewPage,
  files: FilesPage,
  terminal: ({ server }) => <TerminalPage serverId={server.id} label={server.name} />,
};

export function pageComponent(id: string): ServerPage {
  return pageComponents[id] ?? NotAvailable;
}
