import { describe, expect, it } from "vitest";
import type { ContainerSummary, DockerStatusReply, EngineStatus } from "../../api/docker";
import { appendLogLines, emptyRunSpec, groupContainers, matchesFilter, pushSample, runPreview, screenOf, shortVersion, splitLog, statsFor } from "./docker_view";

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
  direct: true,
  sessionInDockerGroup: false,
  userInDockerGroup: false,
  useSudo: false,
};

function container(name: string, project: string | null = null): ContainerSummary {
  return {
    id: `${name}-0123456789abcdef`,
    name,
    image: "nginx:alpine",
    command: "",
    state: "running",
    status: "Up",
    ports: "",
    createdAt: "",
    runningFor: "",
    size: "",
    mounts: "",
    networks: "",
    composeProject: project,
    composeService: project ? name : null,
  };
}

describe("docker page", () => {
  it("chooses the screen from the status", () => {
    const reply = (e: Partial<EngineStatus>, canRoot = true): DockerStatusReply => ({ engine: { ...engine, ...e }, canRoot });
    expect(screenOf(reply({ installed: false }))).toBe("notInstalled");
    expect(screenOf(reply({ useSudo: true }, false))).toBe("unreachable");
    expect(screenOf(reply({ useSudo: true }, true))).toBe("ready");
    expect(screenOf(reply({ serverVersion: "" }))).toBe("notRunning");
  });

  it("groups Compose projects first, in name order, then the stand-alone containers", () => {
    const groups = groupContainers([container("solo"), container("db", "shop"), container("api", "blog"), container("web", "shop")]);
    expect(groups.map((g) => [g.title, g.containers.map((c) => c.name)])).toEqual([
      ["blog · 1", ["api"]],
      ["shop · 2", ["db", "web"]],
      ["Standalone", ["solo"]],
    ]);
    expect(groupContainers([container("a"), container("b")]).map((g) => g.title)).toEqual([null]);
  });

  it("filters by name, image, id or project, ignoring case and outer blanks", () => {
    expect(matchesFilter(container("Web"), "  web ")).toBe(true);
    expect(matchesFilter(container("x", "Shop"), "shop")).toBe(true);
    expect(matchesFilter(container("x"), "NGINX")).toBe(true);
    expect(matchesFilter(container("x"), "redis")).toBe(false);
  });

  it("previews the run line as the server gets it", () => {
    expect(runPreview(emptyRunSpec())).toBe("docker run -d --restart unless-stopped <image>");
    const spec = {
      ...emptyRunSpec(),
      image: " nginx ",
      name: "web",
      restart: "no",
      ports: [{ host: "127.0.0.1:8080", container: "80", proto: "" }],
      env: [{ key: "A", value: "x y" }, { key: "", value: "ignored" }],
      volumes: [{ source: "data", target: "/data", readOnly: true }, { source: "/srv", target: "", readOnly: false }],
      command: " sh -c 'echo hi' ",
    };
    expect(runPreview(spec)).toBe("docker run -d --name web -p 127.0.0.1:8080:80/tcp -e 'A=x y' -v data:/data:ro nginx sh -c 'echo hi'");
  });

  it("shortens engine versions, keeps log tails and looks stats up by short id", () => {
    expect(shortVersion("5:25.0.1-1~ubuntu.22.04~jammy")).toBe("25.0.1");
    expect(shortVersion("20.10.24+dfsg1-1+deb12u1+b6")).toBe("20.10.24+dfsg1");
    expect(shortVersion("5:")).toBe("5:");
    expect(appendLogLines(["a", "b"], ["c", "d"], 3)).toEqual(["b", "c", "d"]);
    expect(splitLog("a\nb\n")).toEqual(["a", "b"]);
    expect(splitLog("")).toEqual([]);
    const s = { cpu: "1%", cpuValue: 1, memUsage: "", memPerc: "", memValue: 0, netIo: "", blockIo: "", pids: "" };
    expect(statsFor({ "0123456789ab": s }, "0123456789abcdef")).toBe(s);
    expect(statsFor(null, "x")).toBeNull();
    // The charts keep the newest 60 samples.
    let samples: number[] = [];
    for (let i = 1; i <= 61; i++) samples = pushSample(samples, i);
    expect(samples).toHaveLength(60);
    expect([samples[0], samples[59]]).toEqual([2, 61]);
  });
});
