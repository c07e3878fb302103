import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AlertsState, Rule } from "../../api/fleet";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { AlertsPage } from "./AlertsPage";

const rules: Rule[] = [
  { kind: "cpu", threshold: 90, minutes: 5, enabled: true },
  { kind: "memory", threshold: 92, minutes: 5, enabled: true },
  { kind: "disk", threshold: 10, minutes: 0, enabled: true },
  { kind: "failedUnits", threshold: 0, minutes: 0, enabled: true },
  { kind: "unreachable", threshold: 0, minutes: 2, enabled: false },
];

let backend: FakeBackend;
let view: Rendered;
let state: AlertsState;

beforeEach(async () => {
  state = {
    rules,
    firing: [{ id: "disk|w1", kind: "disk", serverId: "w1", serverName: "web", since: Date.now() / 1000 - 125, message: "Root filesystem 90% full (48.0 GB total)" }],
  };
  backend = installBackend({ alerts_state: () => state, alerts_set_rules: () => null, alert_snooze: () => null });
  view = await render(<AlertsPage />);
  await flush();
});

afterEach(() => view.unmount());

describe("alerts page", () => {
  it("shows a firing alert and snoozes it", async () => {
    expect(view.container.querySelector(".alert-row")!.textContent).toContain("web — Root disk");
    expect(view.container.textContent).toContain("Root filesystem 90% full (48.0 GB total) · for 2 min");
    state = { ...state, firing: [] };
    await click(byText(view.container, "button", "Snooze 1 h"));
    await flush();
    expect(backend.sent("alert_snooze")).toEqual([{ id: "disk|w1" }]);
    expect(view.container.textContent).toContain("Nothing has crossed a threshold on the servers with an open tab.");
  });

  it("sends the whole list with one rule changed; the minus button stops at 10", async () => {
    const steppers = view.container.querySelectorAll(".stepper");
    expect(steppers).toHaveLength(3);
    expect(steppers[2].querySelector("button")).toHaveProperty("disabled", true);
    await click(steppers[0].querySelectorAll("button")[1]);
    await flush();
    expect(backend.sent("alerts_set_rules")).toEqual([{ rules: [{ ...rules[0], threshold: 95 }, ...rules.slice(1)] }]);
  });

  it("reloads on alerts-changed", async () => {
    const before = backend.sent("alerts_state").length;
    backend.emit("alerts-changed", []);
    await flush();
    expect(backend.sent("alerts_state").length).toBe(before + 1);
  });

  it("a read begun before a rule change and answered after it does not undo the change on screen", async () => {
    const reads: Pending[] = [];
    backend.answers.alerts_state = deferredAnswer(reads);
    backend.emit("alerts-changed", []);
    const unreachable = view.container.querySelector<HTMLInputElement>("input[aria-label='Server unreachable']")!;
    expect(unreachable.checked).toBe(false);
    await click(unreachable);
    await flush();
    expect(backend.sent("alerts_set_rules")).toHaveLength(1);
    expect(reads).toHaveLength(2);
    const changed = rules.map((r) => (r.kind === "unreachable" ? { ...r, enabled: true } : r));
    reads[1].resolve({ ...state, rules: changed });
    await flush();
    reads[0].resolve(state);
    await flush();
    expect(unreachable.checked).toBe(true);
    // The next change is made from the rules on screen, so it keeps the first one.
    await click(view.container.querySelector<HTMLInputElement>("input[aria-label='CPU above']")!);
    expect(backend.sent("alerts_set_rules")[1].rules).toEqual(changed.map((r) => (r.kind === "cpu" ? { ...r, enabled: false } : r)));
  });
});
