// What the Cron jobs page hands its tabs and dialogs: the server, the header and clock, and the
// one change operation every edit goes through.
import type { CronHeader, CrontabJob, CrontabListing, CrontabEnvVar, Edit } from "../../api/cron";

export interface CronPageContext {
  serverId: string;
  header: CronHeader;
  now: () => number; // the server's clock, Unix seconds
  version: number;
  busy: boolean;
  change: (listing: CrontabListing, edit: Edit, message: string) => Promise<CrontabListing>;
  openJobEditor: (listing: CrontabListing, job: CrontabJob | null, files?: string[]) => void;
  openVariableEditor: (listing: CrontabListing, variable: CrontabEnvVar | null) => void;
  openRawEditor: (listing: CrontabListing) => void;
  openRunLog: (job: CrontabJob | null) => void;
  openScript: (path: string) => void;
  confirm: (request: ConfirmRequest) => void;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  button: string;
  danger?: boolean;
  action: () => void;
}
