import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ApplyOutcome, FirewallView } from "../../api/firewall";
import { subscribeToasts, type Toast } from "../../ipc";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { FirewallPage, HOLD_TEXT } from "./FirewallPage";
import { firewalldView, ufwView } from "./test_views";

const server = makeServer({ id: "s1" });
let backend: FakeBackend;
let view: Rendered;
let toasts: Toast[];
let stopToasts: () => void;
let applies: Pending[];
let watches: Pending[];

async function open(loaded: FirewallView = ufwView()) {
  applies = [];
  watches = [];
  backend = installBackend({
    fw_load: () => loaded,
    fw_apply: deferredAnswer(applies),
    fw_rollback_watch: deferredAnswer(watches),
    fw_preview: (args) => ({
      commands: (args.rules as { toPorts: string }[]).map((r) => `ufw allow in proto tcp to any port ${r.toPorts}`),
      descriptions: (args.rules as { toPorts: string }[]).map((r) => `Allow incoming TCP port ${r.toPorts} from anywhere`),
      problem: null,
      lockout: (args.rules as { toPorts: string }[])[0].toPorts === "2222" ? "Blocked by the rule." : null,
    }),
    fw_raw: () => "# nft list ruleset\ntable inet filter {\n}\n",
  });
  view = await render(<FirewallPage server={server} />);
  await flush();
}

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await flush();
  expect(check()).toBe(true);
}

const text = () => document.body.textContent ?? "";

async function answerApply(outcome: ApplyOutcome | { reject: string }) {
  await until(() => applies.length > 0);
  const pending = applies.shift()!;
  if ("reject" in outcome) pending.reject(outcome.reject);
  else pending.resolve(outcome);
  await flush();
}

async function enable() {
  await click(byText(view.container, "button", "Enable"));
  await click(byText(document.body, ".modal button", "Enable"));
  await flush();
}

beforeEach(() => {
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = [...shown]));
});

afterEach(() => {
  view.unmount();
  stopToasts();
});

describe("firewall page", () => {
  it("follows a guarded enable from progress to the verified banner, ignoring other servers' progress", async () => {
    await open();
    expect(text()).toContain("ufw is inactive");
    expect(text()).toContain("Your SSH access (TCP 22 from 10.213.167.1) is allowed by the saved rules.");
    await enable();
    expect(backend.sent("fw_apply")).toEqual([{ id: "s1", op: { kind: "enableUfw" } }]);
    backend.emit("fw-progress", { serverId: "other", text: "Applying: elsewhere…" });
    await flush();
    expect(text()).not.toContain("Applying: elsewhere…");
    backend.emit("fw-progress", { serverId: "s1", text: "Applying: Enable firewall…" });
    await flush();
    expect(text()).toContain("Applying: Enable firewall…");
    expect(view.container.querySelector<HTMLButtonElement>('button[aria-label="Refresh"]')!.disabled).toBe(true);
    await answerApply({ kind: "verified", title: "Enable firewall", message: "Enable firewall: done. A brand-new SSH login to h:22 succeeded. The automatic rollback was cancelled." });
    expect(text()).toContain("Keeping changes… verified");
    expect(text()).toContain("The automatic rollback was cancelled.");
    await click(byText(document.body, "button", "Dismiss"));
    expect(text()).not.toContain("Keeping changes");
  });

  it("counts down a reverting change and shows the watch's answer, also when the watch call fails", async () => {
    await open();
    await enable();
    backend.emit("fw-progress", { serverId: "s1", text: "Checking that a new SSH connection still gets through…" });
    await answerApply({ kind: "reverting", title: "Enable firewall", reason: "A new connection to h:22 was refused or timed out.", rollbackId: "ab12", deadline: Date.now() + 30_000 });
    expect(text()).toMatch(/Reverting in (29|30) s/);
    expect(text()).toContain("A new connection to h:22 was refused or timed out. The change was not confirmed");
    expect(document.body.querySelector(".fw-banner button")).toBeNull();
    await until(() => watches.length > 0);
    expect(watches[0].args).toEqual({ id: "s1", rollbackId: "ab12", deadline: expect.any(Number) });
    watches[0].reject("This server is no longer in the library.");
    await flush();
    expect(text()).toContain("Change not applied");
    expect(text()).toContain("This server is no longer in the library.");
    expect(byText(document.body, ".fw-banner button", "Dismiss")).toBeTruthy();

    // A deadline that has passed shows "now" at once; a reverted watch ends it.
    await enable();
    await answerApply({ kind: "reverting", title: "Enable firewall", reason: "R.", rollbackId: "cd34", deadline: Date.now() - 1000 });
    expect(text()).toContain("Reverting now…");
    await until(() => watches.length > 1);
    watches[1].resolve({ kind: "reverted", message: "The server restored the previous firewall state. Your change was undone." });
    await flush();
    expect(text()).toContain("Change reverted");
  });

  it("keeps every change control disabled, with the reason as its tooltip, until the pending rollback's watch has answered", async () => {
    await open(ufwView({}, true));
    const controls = () =>
      [...document.body.querySelectorAll<HTMLButtonElement>(".fw-view button")].filter((b) => b.getAttribute("aria-label") !== "Copy command");
    expect(controls().length).toBeGreaterThanOrEqual(10);
    await click(byText(view.container, ".fw-actions button", "Reload"));
    await click(byText(document.body, ".modal button", "Reload"));
    backend.emit("fw-progress", { serverId: "s1", text: "Checking that a new SSH connection still gets through…" });
    await answerApply({ kind: "reverting", title: "Reload firewall", reason: "R.", rollbackId: "ab12", deadline: Date.now() + 30_000 });
    expect(text()).toMatch(/Reverting in \d+ s/);
    for (const button of controls()) {
      expect(button.disabled, button.textContent ?? "").toBe(true);
      expect(button.title).toBe(HOLD_TEXT);
    }
    // Reading the state again changes nothing and stays possible.
    expect(view.container.querySelector<HTMLButtonElement>('button[aria-label="Refresh"]')!.disabled).toBe(false);
    await until(() => watches.length > 0);
    watches[0].resolve({ kind: "failed", title: "Rollback", message: "A brand-new SSH login still fails." });
    await flush();
    expect(text()).toContain("Change not applied");
    for (const button of controls()) {
      expect(button.disabled, button.textContent ?? "").toBe(false);
      expect(button.title).not.toBe(HOLD_TEXT);
    }
  });

  it("says when firewalld allows SSH only until the next reload, and makes it permanent as its own change", async () => {
    await open(firewalldView(true));
    expect(text()).not.toContain("allowed only in the running configuration");
    view.unmount();
    await open(firewalldView(false));
    expect(text()).toContain(
      "SSH (TCP 22) is allowed only in the running configuration: the permanent configuration of zone \u201cpublic\u201d does not allow it, so the next reload or restart of firewalld would lock new SSH logins out.",
    );
    await click(byText(view.container, ".fw-runtime-only button", "Make SSH permanent"));
    await until(() => applies.length > 0);
    expect(backend.sent("fw_apply")).toEqual([{ id: "s1", op: { kind: "firewalldAllowSsh" } }]);
  });

  it("offers to make SSH permanent when enabling a running firewalld is refused for SSH allowed at runtime only", async () => {
    // The page read firewalld stopped; it was started by hand since.
    const stopped = firewalldView(false);
    await open({ ...stopped, snapshot: { ...stopped.snapshot, firewalldRunning: false, firewalldEnabled: false } });
    await enable();
    const reason =
      "firewalld already runs, and enabling it reloads it. SSH on TCP port 22 is allowed only in the running configuration: the reload puts the permanent configuration in force, and there zone \u201cpublic\u201d does not allow it, so new SSH logins would be refused. Make SSH permanent first.";
    await answerApply({ kind: "lockout", title: "Enabling firewalld now would lock you out", reason, offer: "firewalldAllowSsh" });
    expect(text()).toContain(reason);
    expect(text()).toContain("Nothing was changed. Make SSH permanent in firewalld's saved configuration first, then try again.");
    expect([...document.body.querySelectorAll(".modal button")].map((b) => b.textContent?.trim())).not.toContain("Allow SSH first");
    await click(byText(document.body, ".modal button", "Make SSH permanent"));
    await until(() => backend.sent("fw_apply").length === 2);
    expect(backend.sent("fw_apply")[1]).toEqual({ id: "s1", op: { kind: "firewalldAllowSsh" } });
  });

  it("shows an unguarded failure only as a notice, and a lock-out in its dialog whose button allows SSH", async () => {
    await open();
    await click(byText(view.container, "button", "Reset…"));
    await click(byText(document.body, ".modal button", "Continue"));
    await until(() => text().includes("Really delete all 2 firewall rules?"));
    await click(byText(document.body, ".modal button", "Reset firewall"));
    await answerApply({ kind: "failed", title: "Reset firewall failed", message: "ERROR: boom" });
    expect(document.body.querySelector(".fw-banner")).toBeNull();
    expect(toasts.map((t) => `${t.kind}:${t.text}`)).toContain("error:Reset firewall failed: ERROR: boom");

    await enable();
    await answerApply({ kind: "lockout", title: "Enabling the firewall now would lock you out", reason: "No rule allows TCP port 22." });
    expect(text()).toContain("Enabling the firewall now would lock you out");
    expect(text()).toContain("Nothing was changed. Add a rule that allows SSH on TCP port 22 first, then try again.");
    await click(byText(document.body, ".modal button", "Allow SSH first"));
    await until(() => backend.sent("fw_apply").length === 3);
    expect(backend.sent("fw_apply")[2]).toEqual({ id: "s1", op: { kind: "allowSshFirst" } });
    await answerApply({ reject: "Another firewall change is still running." });
    expect(toasts.map((t) => t.text)).toContain("Allow SSH: Another firewall change is still running.");
  });

  it("previews an added rule, refuses one that locks out and sends the rules", async () => {
    await open(ufwView({}, true));
    await click(byText(view.container, "button", "Add rule"));
    const add = () => byText(document.body, ".modal-foot button", "Add rule");
    expect(add().hasAttribute("disabled")).toBe(true);
    await typeInto(byPlaceholder(document.body, "443   ·   6000:6010   ·   80,443"), "2222");
    await until(() => text().includes("This would cut off your own SSH connection and will be refused."));
    expect(add().hasAttribute("disabled")).toBe(true);
    await typeInto(byPlaceholder(document.body, "443   ·   6000:6010   ·   80,443"), "8080");
    await until(() => text().includes("ufw allow in proto tcp to any port 8080"));
    expect(add().hasAttribute("disabled")).toBe(false);
    await click(add());
    await until(() => applies.length > 0);
    expect(backend.sent("fw_apply")[0].op).toMatchObject({ kind: "addRules", prepend: false, rules: [{ toPorts: "8080", proto: "tcp", action: "allow" }] });
    await answerApply({ kind: "done", title: "Add rule", message: "Rule added" });
    expect(toasts.map((t) => t.text)).toContain("Add rule: Rule added");
    expect(document.body.querySelector(".modal")).toBeNull();
  });

  it("deletes a rule pair together and offers ufw where no manager is installed", async () => {
    await open(ufwView({}, true));
    await click(view.container.querySelector('button[aria-label="Delete rule"]')!);
    expect(text()).toContain("The IPv4 and the IPv6 rule are removed together.");
    expect(text()).toContain("This rule concerns the SSH port.");
    await click(byText(document.body, ".modal button", "Delete"));
    await until(() => applies.length > 0);
    expect((backend.sent("fw_apply")[0].op as { rules: unknown[] }).rules).toHaveLength(2);
    view.unmount();
    await open(ufwView({ backend: "none" }));
    expect(text()).toContain("No firewall manager installed");
  });

  it("shows the raw rules", async () => {
    await open();
    await click(byText(view.container, "button", "Raw rules"));
    await until(() => text().includes("# nft list ruleset"));
    expect(text()).toContain("Read-only view of the kernel packet filter");
  });
});
