// What the Docker page shows, worked out from the replies: the page's screen, badges, row groups,
// filters, confirmations and the run form's command preview.
import type { ContainerAction, ContainerStats, ContainerSummary, DockerStatusReply, RunSpec } from "../../api/docker";

export type Screen = "notInstalled" | "unreachable" | "notRunning" | "ready";

export function screenOf(status: DockerStatusReply): Screen {
  const e = status.engine;
  if (!e.installed) return "notInstalled";
  if (e.useSudo && !status.canRoot) return "unreachable";
  if (e.serverVersion === "") return "notRunning";
  return "ready";
}

export function installDescription(packageManager: string): string {
  switch (packageManager) {
    case "apt-get":
      return "Installs Docker Engine, the CLI, containerd, Buildx and the Compose plugin from Docker's official apt repository, then enables and starts the service.";
    case "dnf":
    case "yum":
      return "Installs Docker Engine, the CLI, containerd, Buildx and the Compose plugin from Docker's official package repository, then enables and starts the service.";
    case "apk":
      return "Installs Docker and the Compose plugin from the Alpine package repository, then enables and starts the service.";
    default:
      return "No supported package manager (apt-get, dnf, yum or apk) was found on this server; the install will report that.";
  }
}

// A password login's password is its sudo password: there is no other to save for it.
export function unreachableText(user: string, authMethod: string): string {
  return authMethod === "Password"
    ? `Docker is installed, but ${user} cannot reach the daemon: the user is not in the docker group and has no sudo rights. Add the user to the docker group on the server, or log in as a user who has sudo rights.`
    : `Docker is installed, but ${user} cannot reach the daemon: the user is not in the docker group, and sudo is not available for this login (or no sudo password is saved). Add the user to the docker group on the server, or save a sudo password for this server.`;
}

// "5:25.0.1-1~ubuntu.22.04~jammy" shows as "25.0.1".
export function shortVersion(candidate: string): string {
  const colon = candidate.indexOf(":");
  let rest = colon >= 0 ? candidate.slice(colon + 1) : candidate;
  const cut = rest.search(/[-~]/);
  if (cut >= 0) rest = rest.slice(0, cut);
  return rest === "" ? candidate : rest;
}

export function isActive(state: string): boolean {
  return state === "running" || state === "paused" || state === "restarting";
}

export function dotClass(state: string): string {
  if (state === "running") return "dot dot-ok";
  if (state === "paused" || state === "restarting") return "dot dot-warn";
  if (state === "dead") return "dot dot-error";
  return "dot dot-muted";
}

export function matchesFilter(c: ContainerSummary, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return true;
  return [c.name, c.image, c.id, c.composeProject ?? ""].some((field) => field.toLowerCase().includes(needle));
}

export interface ContainerGroup {
  title: string | null;
  containers: ContainerSummary[];
}

// One group per Compose project in name order, then the stand-alone containers ("Standalone" only
// when there is a project group).
export function groupContainers(list: ContainerSummary[]): ContainerGroup[] {
  const projects = new Map<string, ContainerSummary[]>();
  const standalone: ContainerSummary[] = [];
  for (const c of list) {
    if (c.composeProject) {
      const group = projects.get(c.composeProject) ?? [];
      group.push(c);
      projects.set(c.composeProject, group);
    } else {
      standalone.push(c);
    }
  }
  const groups: ContainerGroup[] = [...projects.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((name) => {
      const containers = projects.get(name) ?? [];
      return { title: `${name} · ${containers.length}`, containers };
    });
  if (standalone.length > 0) groups.push({ title: groups.length > 0 ? "Standalone" : null, containers: standalone });
  return groups;
}

export function statsFor(stats: Record<string, ContainerStats> | null, id: string): ContainerStats | null {
  if (!stats) return null;
  return stats[id] ?? stats[id.slice(0, 12)] ?? null;
}

export interface Confirmation {
  title: string;
  message: string;
  confirmLabel: string;
  danger: boolean;
}

export function containerConfirmation(action: ContainerAction, name: string): Confirmation | null {
  switch (action) {
    case "stop":
      return { title: `Stop ${name}?`, message: "The container is asked to shut down and is killed if it has not exited when its stop timeout runs out.", confirmLabel: "Stop", danger: true };
    case "restart":
      return { title: `Restart ${name}?`, message: "The container is stopped and started again; anything it serves is briefly unavailable.", confirmLabel: "Restart", danger: true };
    case "pause":
      return { title: `Pause ${name}?`, message: "All processes in the container are frozen until it is resumed.", confirmLabel: "Pause", danger: true };
    case "kill":
      return { title: `Kill ${name}?`, message: "The container's main process receives SIGKILL immediately, without a chance to shut down cleanly.", confirmLabel: "Kill", danger: true };
    default:
      return null;
  }
}

export const actionWords: Record<ContainerAction, string> = {
  start: "start",
  stop: "stop",
  restart: "restart",
  pause: "pause",
  unpause: "resume",
  kill: "kill",
};

function previewWord(word: string): string {
  if (/^[A-Za-z0-9_./:=<>@-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, "'\\''")}'`;
}

// The run command line as the server will get it, with the image as "<image>" while it is blank
// and the command text appended as typed (trimmed).
export function runPreview(spec: RunSpec): string {
  const args: string[] = ["run", "-d"];
  const name = spec.name.trim();
  if (name !== "") args.push("--name", name);
  if (spec.restart !== "" && spec.restart !== "no") args.push("--restart", spec.restart);
  for (const p of spec.ports) {
    const container = p.container.trim();
    if (container === "") continue;
    const host = p.host.trim();
    args.push("-p", `${host === "" ? "" : `${host}:`}${container}/${p.proto === "" ? "tcp" : p.proto}`);
  }
  for (const e of spec.env) if (e.key !== "") args.push("-e", `${e.key}=${e.value}`);
  for (const v of spec.volumes) {
    const target = v.target.trim();
    if (target === "") continue;
    args.push("-v", `${v.source.trim()}:${target}${v.readOnly ? ":ro" : ""}`);
  }
  const image = spec.image.trim();
  args.push(image === "" ? "<image>" : image);
  const command = spec.command.trim();
  return `docker ${args.map(previewWord).join(" ")}${command === "" ? "" : ` ${command}`}`;
}

export function emptyRunSpec(): RunSpec {
  return { image: "", name: "", ports: [], env: [], volumes: [], restart: "unless-stopped", command: "" };
}

export const logTailChoices = [100, 500, 2000, 10000] as const;

// Keeps the newest `limit` lines.
export function appendLogLines(lines: string[], more: string[], limit = 5000): string[] {
  const all = lines.concat(more);
  return all.length > limit ? all.slice(all.length - limit) : all;
}

export function splitLog(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

// Keeps the newest 60 samples for the charts.
export function pushSample(samples: number[], value: number, limit = 60): number[] {
  const next = samples.concat(value);
  return next.length > limit ? next.slice(next.length - limit) : next;
}
