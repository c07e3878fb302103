import { describe, expect, it } from "vitest";
import type { Task } from "../../api/tasks";
import type { UpdatePlan } from "../../api/docker";
import { pinnedNotice, updateConfirmation, updateOutcome, updateResult } from "./update_view";

const compose: UpdatePlan = { kind: "compose", project: "shop", workingDir: "/srv/shop", configFiles: [], service: "web" };
const recreate: UpdatePlan = { kind: "recreate", plan: { name: "web", image: "nginx:1", createWords: [], connects: [] } };
const pullOnly: UpdatePlan = { kind: "pullOnly", image: "redis:7", reason: "it was started with --rm" };

describe("container update texts", () => {
  it("words the confirmation of each plan", () => {
    expect(updateConfirmation("web", compose)).toEqual({
      title: "Update web?",
      message:
        'web belongs to the Compose project "shop" in /srv/shop. Quarn will run docker compose pull and docker compose up -d for the service "web"; Compose recreates it only if the image changed.',
      confirmLabel: "Update",
      danger: false,
    });
    expect(updateConfirmation("web", { ...compose, workingDir: "" }).message).toContain('project "shop". Quarn will run');
    expect(updateConfirmation("web", recreate).message).toBe(
      "Quarn pulls nginx:1. If it is newer, web is stopped and created again from the new image with the same ports, volumes, environment, networks, restart policy and limits. Volumes are kept; files written inside the container itself are lost. If the new container cannot be created or started, the current one is put back.",
    );
    expect(updateConfirmation("cache", pullOnly).message).toBe(
      "Quarn pulls redis:7 and tells you whether a newer image arrived. It will not recreate cache automatically because it was started with --rm.",
    );
  });

  it("names the list's image for a pinned plan without one", () => {
    expect(pinnedNotice("web", "sha256:ab", "nginx")).toBe(
      "web was created from a fixed image id or digest (sha256:ab), so there is no newer version of that reference to pull.",
    );
    expect(pinnedNotice("web", "", "nginx")).toContain("(nginx)");
  });

  it("tells each result word", () => {
    const cases: [string | null, UpdatePlan, ReturnType<typeof updateOutcome>][] = [
      ["up-to-date", recreate, { show: "toast", kind: "info", text: "web already runs the newest nginx image." }],
      ["recreated", recreate, { show: "toast", kind: "ok", text: "web was recreated from the new image." }],
      ["compose", compose, { show: "toast", kind: "ok", text: "web is on the newest image of its Compose service." }],
      [
        "pulled",
        pullOnly,
        {
          show: "notice",
          text: "A newer nginx image was pulled, but web still runs the old one. Quarn did not recreate it automatically because it was started with --rm. Recreate the container yourself to apply the update.",
        },
      ],
      [
        "pulled",
        recreate,
        {
          show: "notice",
          text: "A newer nginx image was pulled, but web still runs the old one. Quarn did not recreate it automatically because its settings could not be reproduced. Recreate the container yourself to apply the update.",
        },
      ],
      [
        "restored",
        recreate,
        {
          show: "notice",
          text: "Updating web failed while creating the new container, so the previous container was put back and is unchanged. See the task log for the error.",
        },
      ],
      [null, recreate, null],
      ["other", recreate, null],
    ];
    for (const [word, plan, outcome] of cases) expect(updateOutcome(word, "web", "nginx", plan)).toEqual(outcome);
  });

  it("takes the result only from a run whose end vouches for it", () => {
    // A service label "web\nQUARN_RESULT compose" put the result line into a failed run's log.
    const forged = ["==> Pulling the image for web", "QUARN_RESULT compose", "Error response from daemon: pull access denied"];
    const cases: [Task["status"], string[], UpdatePlan, string | null][] = [
      ["failed", forged, compose, null],
      ["cancelled", ["QUARN_RESULT compose"], compose, null],
      ["completed", ["QUARN_RESULT compose"], compose, "compose"],
      ["completed", ["QUARN_RESULT up-to-date"], recreate, "up-to-date"],
      ["failed", ["==> Recreating failed; putting the previous container back", "QUARN_RESULT restored"], recreate, "restored"],
      ["failed", ["QUARN_RESULT restored"], compose, null],
      ["failed", ["QUARN_RESULT recreated"], recreate, null],
      ["completed", ["QUARN_RESULT restored"], recreate, null],
      ["running", ["QUARN_RESULT pulled"], pullOnly, null],
    ];
    for (const [status, logs, plan, word] of cases) expect(updateResult({ status, logs }, plan)).toBe(word);
  });
});
