// The texts of a container update: the confirmation of a plan, the notice of a pinned image, and
// what the finished run's result word tells the user.
import type { UpdatePlan } from "../../api/docker";
import type { Task } from "../../api/tasks";
import { taskResult } from "../../state/tasks";
import type { Confirmation } from "./docker_view";

export function planFailedText(name: string, error: string): string {
  return `Could not read ${name}: ${error}`;
}

// `listImage` is the image the container list shows, used when the plan names none.
export function pinnedNotice(name: string, planImage: string, listImage: string): string {
  const image = planImage === "" ? listImage : planImage;
  return `${name} was created from a fixed image id or digest (${image}), so there is no newer version of that reference to pull.`;
}

export function updateConfirmation(name: string, plan: Exclude<UpdatePlan, { kind: "pinned" }>): Confirmation {
  let message: string;
  switch (plan.kind) {
    case "compose": {
      const where = plan.workingDir === "" ? "" : ` in ${plan.workingDir}`;
      message = `${name} belongs to the Compose project "${plan.project}"${where}. Quarn will run docker compose pull and docker compose up -d for the service "${plan.service}"; Compose recreates it only if the image changed.`;
      break;
    }
    case "recreate":
      message = `Quarn pulls ${plan.plan.image}. If it is newer, ${name} is stopped and created again from the new image with the same ports, volumes, environment, networks, restart policy and limits. Volumes are kept; files written inside the container itself are lost. If the new container cannot be created or started, the current one is put back.`;
      break;
    case "pullOnly":
      message = `Quarn pulls ${plan.image} and tells you whether a newer image arrived. It will not recreate ${name} automatically because ${plan.reason}.`;
      break;
  }
  return { title: `Update ${name}?`, message, confirmLabel: "Update", danger: false };
}

// The result word that a run's end vouches for. The log also holds what docker and Compose print,
// which names (labels, images) may fill with anything: only a completed run's last result line
// counts, and of a failed run only the put-back of a recreate, whose script ends with it.
export function updateResult(task: Pick<Task, "status" | "logs">, plan: UpdatePlan): string | null {
  const word = taskResult(task.logs);
  if (task.status === "completed") return word === "restored" ? null : word;
  return task.status === "failed" && plan.kind === "recreate" && word === "restored" ? word : null;
}

export type UpdateOutcome = { show: "toast"; kind: "info" | "ok"; text: string } | { show: "notice"; text: string };

// What the result word of a finished run says; nothing for a run that printed none.
export function updateOutcome(word: string | null, name: string, image: string, plan: UpdatePlan): UpdateOutcome | null {
  switch (word) {
    case "up-to-date":
      return { show: "toast", kind: "info", text: `${name} already runs the newest ${image} image.` };
    case "recreated":
      return { show: "toast", kind: "ok", text: `${name} was recreated from the new image.` };
    case "compose":
      return { show: "toast", kind: "ok", text: `${name} is on the newest image of its Compose service.` };
    case "pulled": {
      const reason = plan.kind === "pullOnly" ? plan.reason : "its settings could not be reproduced";
      return {
        show: "notice",
        text: `A newer ${image} image was pulled, but ${name} still runs the old one. Quarn did not recreate it automatically because ${reason}. Recreate the container yourself to apply the update.`,
      };
    }
    case "restored":
      return {
        show: "notice",
        text: `Updating ${name} failed while creating the new container, so the previous container was put back and is unchanged. See the task log for the error.`,
      };
    default:
      return null;
  }
}
