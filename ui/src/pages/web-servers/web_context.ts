// What the Web server page hands to its tabs and dialogs.
import type { Server } from "../../api/servers";
import type { ApplyResult, ListedSite, WebDetection, WebEngine } from "../../api/webservers";
import type { Question } from "./web_view";

export interface OutputRequest {
  title: string;
  ok: boolean;
  summary: string;
  text: string;
}

export interface WebPageContext {
  server: Server;
  detection: WebDetection;
  canSudo: boolean;
  // Raised after every detection: the tabs reload when it changes.
  version: number;
  confirm: (question: Question, action: () => void) => void;
  output: (request: OutputRequest) => void;
  refresh: () => void;
  editFile: (title: string, path: string, engine: WebEngine) => void;
  showSites: (engine: WebEngine | null) => void;
  showLogs: (source: string) => void;
  addSite: (engine: WebEngine | null) => void;
  https: (site: ListedSite) => void;
  finish: (result: ApplyResult, title: string, message: string) => void;
}
