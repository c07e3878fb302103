// Wrappers of the deploy app commands and the records they answer.
import { invoke } from "../ipc";

export interface DeployApp {
  id: string;
  name: string;
  repo: string;
  branch: string;
  path: string;
  user: string;
  commands: string;
  autoDeploy: boolean;
}

export interface DeployStatus {
  status: string;
  started: number;
  finished: number;
  commit: string;
  message: string;
  error: string;
}

export interface Deployments {
  apps: DeployApp[];
  statuses: Record<string, DeployStatus>;
  history: Record<string, DeployStatus[]>;
  publicKeys: Record<string, string>;
  hasGit: boolean;
  outdated: string[];
  complete: boolean;
  canSudo: boolean;
  upgraded: string[];
}

export const deployApi = {
  newId: () => invoke<string>("deploy_new_id"),
  presets: () => invoke<[string, string][]>("deploy_presets"),
  load: (id: string) => invoke<Deployments>("deploy_load", { id }),
  save: (id: string, app: DeployApp) => invoke<null>("deploy_save", { id, app }),
  run: (id: string, app: DeployApp) => invoke<string>("deploy_run", { id, app }),
  remove: (id: string, app: DeployApp) => invoke<null>("deploy_delete", { id, app }),
  installGit: (id: string) => invoke<string>("deploy_install_git", { id }),
};
