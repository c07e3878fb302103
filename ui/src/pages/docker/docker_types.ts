// The types the Docker page and its tabs hand each other.
import type { ContainerAction, ContainerSummary } from "../../api/docker";
import type { Confirmation } from "./docker_view";

export interface PendingConfirm extends Confirmation {
  action: () => void;
}

export interface ContainerControls {
  busy: (id: string) => boolean;
  act: (c: ContainerSummary, action: ContainerAction) => void;
  openShell: (c: ContainerSummary) => void;
  update: (c: ContainerSummary) => void;
}
