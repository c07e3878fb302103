// Wrappers of the Docker Compose project commands.
import { invoke } from "../ipc";

export interface ComposeProject {
  name: string;
  status: string;
  configFiles: string[];
}
export type ComposeVerb = "up" | "down" | "restart" | "pull" | "stop" | "start";

export const dockerComposeApi = {
  list: (id: string, composeVersion: string) => invoke<ComposeProject[]>("docker_compose_list", { id, composeVersion }),
  read: (id: string, path: string) => invoke<string>("docker_compose_read", { id, path }),
  validate: (id: string, path: string, text: string) => invoke<null>("docker_compose_validate", { id, path, text }),
  save: (id: string, path: string, project: string, text: string) => invoke<string>("docker_compose_save", { id, path, project, text }),
  action: (id: string, project: ComposeProject, verb: ComposeVerb) =>
    invoke<string>("docker_compose_action", { id, project: { name: project.name, configFiles: project.configFiles }, verb }),
};
