import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribeToasts, type Toast } from "../../ipc/toast";
import type { ContainerSummary, DockerStatusReply, EngineStatus } from "../../api/docker";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type Answer, type FakeBackend, type Pending } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { DockerPage } from "./DockerPage";
import { endTask } from "../../test/support";

const server = makeServer({ id: "s1", username: "ann" });
const engine: EngineStatus = {
  installed: true,
  clientVersion: "20.10.24",
  serverVersion: "20.10.24",
  composeVersion: "",
  isPodman: false,
  initSystem: "systemd",
  active: true,
  enabled: true,
  packageManager: "apt-get",
  isRoot: false,
  direct: false,
  sessionInDockerGroup: false,
  userInDockerGroup: false,
  useSudo: true,
};
const status = (e: Partial<EngineStatus>, canRoot = true): DockerStatusReply => ({ engine: { ...engine, ...e }, canRoot });
const container = (name: string, state: string, project: string | null = null): ContainerSummary => ({
  id: `${name}0123456789abcdef`,
  name,
  image: "nginx:alpine",
  command: "",
  state,
  status: state === "running" ? "Up 2 minutes" : "Exited (0) 1 hour ago",
  ports: "8080->80/tcp",
  createdAt: "",
  runningFor: "",
  size: "",
  mounts: "",
  networks: "",
  composeProject: project,
  composeService: project ? name : null,
});

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  viewStore.set({ devTab: null });
});

async function open(reply: DockerStatusReply, containers: ContainerSummary[] = [], more: Record<string, Answer> = {}) {
  backend = installBackend({
    docker_status: () => reply,
    docker_engine_update: () => null,
    docker_containers: () => containers,
    docker_stats: () => ({ [containers[0]?.id.slice(0, 12) ?? "x"]: { cpu: "12.5%", cpuValue: 12.5, memUsage: "1MiB / 2GiB", memPerc: "0.05%", memValue: 0.05, netIo: "", blockIo: "", pids: "1" } }),
    docker_container_action: () => "stopped",
    docker_run: () => ({ kind: "started" }),
    docker_volumes: () => [],
    docker_volume_usage: () => ({}),
    ...more,
  });
  view = await render(<DockerPage server={server} />);
  await flush();
  return view.container;
}

describe("Docker page", () => {
  it("offers the install to a login that may use root, and explains otherwise", async () => {
    let root = await open(status({ installed: false }));
    expect(root.textContent).toContain("Docker is not installed");
    expect(root.textContent).toContain("Docker's official apt repository");
    byText(root, "button", "Install Docker");
    view?.unmount();
    root = await open(status({ installed: false }, false));
    expect(root.textContent).toContain("Installing Docker needs root.");
  });

  it("tells an unreachable engine and a stopped daemon apart", async () => {
    let root = await open(status({ useSudo: true }, false));
    expect(root.textContent).toContain("Docker is installed, but ann cannot reach the daemon");
    expect(root.textContent).not.toContain("Containers");
    // Nothing runs through sudo for a login without it.
    expect(root.textContent).not.toContain("via sudo");
    expect(root.textContent).not.toContain("Start Docker");
    view?.unmount();
    root = await open(status({ useSudo: true }));
    expect(root.textContent).toContain("via sudo");
    view?.unmount();
    root = await open(status({ serverVersion: "", active: false }));
    expect(root.textContent).toContain("The Docker service is not running");
    byText(root, "button", "Start Docker");
  });

  it("lists containers grouped by project with figures, and confirms a stop", async () => {
    const root = await open(status({}), [container("web", "running", "shop"), container("solo", "exited")]);
    expect(root.textContent).toContain("Docker commands run through sudo because ann is not in the docker group.");
    expect(root.textContent).toContain("shop · 1");
    expect(root.textContent).toContain("Standalone");
    expect(root.textContent).toContain("1 running of 2");
    expect(root.textContent).toContain("12.5%");
    expect(backend.sent("docker_stats")).toHaveLength(1);
    await typeInto(byPlaceholder(root, "Filter containers"), "SOLO");
    expect(root.querySelector('[data-container="web"]')).toBeNull();
    await typeInto(byPlaceholder(root, "Filter containers"), "");
    await click(root.querySelector('[aria-label="More for web"]')!);
    await click(byText(root, ".menu-item", "Stop"));
    expect(document.body.textContent).toContain("Stop web?");
    expect(backend.sent("docker_container_action")).toHaveLength(0);
    await click(byText(document.body, ".modal button", "Stop"));
    await flush();
    expect(backend.sent("docker_container_action")).toEqual([{ id: "s1", container: "web0123456789abcdef", action: "stop" }]);
  });

  it("shows start on boot as a check item and asks before turning it off", async () => {
    let root = await open(status({ enabled: true }));
    await click(root.querySelector('[aria-label="More Docker options"]')!);
    let item = root.querySelector<HTMLElement>('[role="menuitemcheckbox"]')!;
    expect(item.textContent).toBe("Start Docker on boot");
    expect(item.getAttribute("aria-checked")).toBe("true");
    expect(item.querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(true);
    await click(item);
    expect(document.body.textContent).toContain("Disable Docker on boot?");
    view?.unmount();
    root = await open(status({ enabled: false }));
    await click(root.querySelector('[aria-label="More Docker options"]')!);
    item = root.querySelector<HTMLElement>('[role="menuitemcheckbox"]')!;
    expect(item.getAttribute("aria-checked")).toBe("false");
    expect(item.querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(false);
  });

  it("opens on the tab the navigation asked for", async () => {
    viewStore.set({ devTab: "volumes" });
    let root = await open(status({}), [container("web", "running")]);
    expect(root.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("Volumes0");
    expect(backend.sent("docker_containers")).toHaveLength(0);
    view?.unmount();
    viewStore.set({ devTab: "services/nginx.service" });
    root = await open(status({}), [container("web", "running")]);
    expect(root.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toMatch(/^Containers/);
    expect(backend.sent("docker_containers")).toHaveLength(1);
  });

  it("previews the run line and sends the form", async () => {
    const root = await open(status({ useSudo: false }), []);
    expect(root.textContent).toContain("No containers");
    await click(byText(root, "button", "Run container"));
    await typeInto(byPlaceholder(document.body, "nginx:alpine"), "busybox");
    await typeInto(byPlaceholder(document.body, "Optional"), "box");
    expect(document.querySelector('[data-testid="run-preview"]')?.textContent).toBe("docker run -d --name box --restart unless-stopped busybox");
    await click(byText(document.body, ".modal button", "Run"));
    await flush();
    expect(backend.sent("docker_run")[0]).toMatchObject({ id: "s1", spec: { image: "busybox", name: "box", restart: "unless-stopped" } });
  });

  it("updates a container from its row menu: plan, confirmation, run and the result's notice", async () => {
    const plan = { kind: "pullOnly", image: "nginx:alpine", reason: "it was started with --rm" };
    const root = await open(status({}), [container("web", "running")], {
      docker_update_plan: () => plan,
      docker_update_run: () => "task-7",
    });
    await click(root.querySelector('[aria-label="More for web"]')!);
    await click(byText(root, ".menu-item", "Update image…"));
    await flush();
    expect(backend.sent("docker_update_plan")).toEqual([{ id: "s1", container: "web0123456789abcdef" }]);
    expect(document.body.textContent).toContain("Update web?");
    expect(document.body.textContent).toContain("It will not recreate web automatically because it was started with --rm.");
    await click(byText(document.body, ".modal button", "Update"));
    await flush();
    expect(backend.sent("docker_update_run")).toEqual([{ id: "s1", container: "web0123456789abcdef", name: "web", plan }]);
    // Busy while the task runs: a spinner in place of the row's buttons.
    expect(root.querySelector('[aria-label="More for web"]')).toBeNull();
    endTask({ id: "task-7", title: "Update container web", kind: "Docker", status: "completed", lines: ["==> Pulling nginx:alpine", "QUARN_RESULT pulled"] });
    await flush();
    await flush();
    const notice = root.querySelector<HTMLElement>(".docker-notice")!;
    expect(notice.textContent).toContain(
      "A newer nginx:alpine image was pulled, but web still runs the old one. Quarn did not recreate it automatically because it was started with --rm. Recreate the container yourself to apply the update.",
    );
    expect(root.querySelector('[aria-label="More for web"]')).not.toBeNull();
    await click(byText(notice, "button", "Dismiss"));
    expect(root.querySelector(".docker-notice")).toBeNull();
  });

  it("shows a pinned plan as a notice and a failed plan as a toast, running nothing", async () => {
    let answer: Answer = () => ({ kind: "pinned", image: "" });
    const root = await open(status({}), [container("web", "running")], {
      docker_update_plan: (args) => answer(args),
      docker_logs: () => "",
      docker_logs_follow: () => "stream-1",
    });
    await click(byText(root, "button", "Details"));
    await click(byText(root, ".docker-detail-head button", "Update"));
    await flush();
    expect(root.textContent).toContain("web was created from a fixed image id or digest (nginx:alpine), so there is no newer version of that reference to pull.");
    expect(document.body.textContent).not.toContain("Update web?");
    const toasts: Toast[][] = [];
    const stop = subscribeToasts((t) => toasts.push([...t]));
    answer = () => {
      throw "Error: No such container: web";
    };
    await click(byText(root, ".docker-detail-head button", "Update"));
    await flush();
    stop();
    expect(toasts.at(-1)?.some((t) => t.kind === "error" && t.text === "Could not read web: Error: No such container: web")).toBe(true);
    expect(backend.sent("docker_update_run")).toHaveLength(0);
  });

  it("keeps the detail view on a container that the update recreated", async () => {
    let list = [container("web", "running")];
    const plan = { kind: "recreate", plan: { name: "web", image: "nginx:alpine", createWords: [], connects: [] } };
    const root = await open(status({}), list, {
      docker_containers: () => list,
      docker_update_plan: () => plan,
      docker_update_run: () => "task-8",
      docker_logs: () => "",
      docker_logs_follow: () => "stream-1",
    });
    await click(byText(root, "button", "Details"));
    await click(byText(root, ".docker-detail-head button", "Update"));
    await flush();
    await click(byText(document.body, ".modal button", "Update"));
    await flush();
    list = [{ ...container("web", "running"), id: "fresh0123456789abcdef" }];
    endTask({ id: "task-8", title: "Update container web", kind: "Docker", status: "completed", lines: ["QUARN_RESULT recreated"] });
    await flush();
    await flush();
    await flush();
    expect(backend.sent("docker_containers").length).toBeGreaterThan(1);
    expect(root.textContent).not.toContain("Container no longer exists.");
    expect(root.querySelector(".docker-detail-head h2")?.textContent).toBe("web");
    expect(backend.sent("docker_inspect").at(-1)).toEqual({ id: "s1", container: "fresh0123456789abcdef" });
  });

  it("reads the list again after an action that ended while a poll's reading was under way", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      let state = "running";
      const readings: Pending[] = [];
      const actions: Pending[] = [];
      const root = await open(status({}), [], {
        docker_containers: deferredAnswer(readings),
        docker_container_action: deferredAnswer(actions),
      });
      const answerReading = async () => {
        readings.shift()!.resolve([container("web", state)]);
        await flush();
      };
      await answerReading();
      await click(root.querySelector('[aria-label="More for web"]')!);
      await click(byText(root, ".menu-item", "Stop"));
      await click(byText(document.body, ".modal button", "Stop"));
      await flush();
      // The poll reads the list while the engine still runs the container.
      await act(async () => {
        vi.advanceTimersByTime(5000);
      });
      await flush();
      expect(readings).toHaveLength(1);
      state = "exited";
      actions.shift()!.resolve("stopped");
      await flush();
      readings.shift()!.resolve([container("web", "running")]);
      await flush();
      expect(readings).toHaveLength(1);
      await answerReading();
      expect(root.querySelector('[data-container="web"]')?.textContent).toContain("Exited (0) 1 hour ago");
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the samples of an open detail view across its tabs and starts afresh once it was closed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const web = container("web", "running");
      let sample = 0;
      const root = await open(status({}), [web], {
        docker_stats: () => {
          sample++;
          return { [web.id]: { cpu: `${sample}%`, cpuValue: sample, memUsage: "1MiB / 2GiB", memPerc: "1%", memValue: 1, netIo: "", blockIo: "", pids: "1" } };
        },
        docker_logs: () => "",
        docker_logs_follow: () => "stream-1",
        stream_stop: () => null,
        docker_inspect: () => {
          throw "not read here";
        },
      });
      const polls = async (n: number) => {
        for (let i = 0; i < n; i++) {
          await act(async () => {
            vi.advanceTimersByTime(5000);
          });
          await flush();
        }
      };
      const kept = () => root.textContent?.match(/the charts show the last (\d+) samples/)?.[1];
      const tab = (title: string) => click(byText(root, '[role="tab"]', title));
      await click(byText(root, "button", "Details"));
      await polls(2);
      await tab("Stats");
      expect(kept()).toBe("3");
      await tab("Logs");
      await polls(1);
      await tab("Inspect");
      await polls(1);
      await tab("Stats");
      expect(kept()).toBe("5");
      expect(root.textContent).toContain(`${sample}%`);
      await click(byText(root, ".docker-detail-head button", "Containers"));
      await polls(3);
      await click(byText(root, "button", "Details"));
      await tab("Stats");
      expect(kept()).toBe("1");
    } finally {
      vi.useRealTimers();
    }
  });

  it("polls the containers every 5 s only while they are shown, and follows logs only while the tab is shown", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const root = await open(status({}), [container("web", "running")], {
        docker_logs: () => "one\n",
        docker_logs_follow: () => "stream-1",
        stream_stop: () => null,
        docker_images: () => [],
      });
      const reads = () => backend.sent("docker_containers").length;
      const tick = async () => {
        await act(async () => {
          vi.advanceTimersByTime(5000);
        });
        await flush();
      };
      expect(reads()).toBe(1);
      await tick();
      expect(reads()).toBe(2);
      const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
      await tick();
      expect(reads()).toBe(2);
      hidden.mockRestore();
      // Another server tab or page in front hides the page, which stays mounted.
      root.hidden = true;
      await tick();
      expect(reads()).toBe(2);
      root.hidden = false;
      await tick();
      expect(reads()).toBe(3);

      await click(byText(root, "button", "Details"));
      await flush();
      expect(backend.sent("docker_logs_follow")).toHaveLength(1);
      await click(byText(root, '[role="tab"]', "Images"));
      await flush();
      expect(backend.sent("stream_stop")).toEqual([{ id: "stream-1" }]);
      await click(byText(root, '[role="tab"]', "Containers1"));
      await flush();
      expect(backend.sent("docker_logs")).toHaveLength(2);
      expect(backend.sent("docker_logs_follow")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
