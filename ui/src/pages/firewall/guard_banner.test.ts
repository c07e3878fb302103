import { describe, expect, it } from "vitest";
import type { ApplyOutcome } from "../../api/firewall";
import { bannerView, performStep, REVERTING_TEXT, watchStep, type Guard } from "./guard_banner";

const idle: Guard = { phase: "idle" };
const working: Guard = { phase: "working", text: "Applying: Enable firewall…" };

describe("what a change's reply does to the page", () => {
  const cases: { outcome: ApplyOutcome; before: Guard; guard: Guard; notice: string | null; result: boolean }[] = [
    { outcome: { kind: "done", title: "Add rule", message: "Rule added" }, before: idle, guard: idle, notice: "ok:Add rule: Rule added", result: true },
    { outcome: { kind: "verified", title: "T", message: "M" }, before: working, guard: { phase: "verified", text: "M" }, notice: null, result: true },
    { outcome: { kind: "reverted", message: "R" }, before: working, guard: { phase: "reverted", text: "R" }, notice: null, result: false },
    { outcome: { kind: "failed", title: "T", message: "M" }, before: working, guard: { phase: "failed", text: "T: M" }, notice: "error:T: M", result: false },
    // An unguarded change sent no progress: no banner, only the notice.
    { outcome: { kind: "failed", title: "T failed", message: "M" }, before: idle, guard: idle, notice: "error:T failed: M", result: false },
    { outcome: { kind: "nothing", message: "Nothing to change." }, before: idle, guard: idle, notice: "info:Nothing to change.", result: false },
    { outcome: { kind: "lockout", title: "L", reason: "R" }, before: idle, guard: idle, notice: null, result: false },
  ];
  it.each(cases)("$outcome.kind after $before.phase", ({ outcome, before, guard, notice, result }) => {
    const step = performStep(before, outcome);
    expect(step.guard).toEqual(guard);
    expect(step.notice ? `${step.notice.kind}:${step.notice.text}` : null).toBe(notice);
    expect(step.result).toBe(result);
  });

  it("starts the watch for a reverting outcome and opens the lock-out dialog for a lockout", () => {
    const step = performStep(working, { kind: "reverting", title: "T", reason: "R", rollbackId: "ab12", deadline: 5000 });
    expect(step.guard).toEqual({ phase: "reverting", deadline: 5000, reason: "R" });
    expect(step.watch).toEqual({ rollbackId: "ab12", deadline: 5000 });
    expect(performStep(idle, { kind: "lockout", title: "L", reason: "R" }).lockout).toEqual({ title: "L", reason: "R" });
  });

  it("turns the watch's answer, or its failed call, into a banner with a dismiss button", () => {
    expect(watchStep({ kind: "reverted", message: "undone" })).toEqual({ phase: "reverted", text: "undone" });
    expect(watchStep({ kind: "failed", title: "Rollback", message: "Could not confirm" })).toEqual({ phase: "failed", text: "Could not confirm" });
    const broken = watchStep({ error: "This server is no longer in the library." });
    expect(broken).toEqual({ phase: "failed", text: "This server is no longer in the library." });
    expect(bannerView(broken, 0)?.dismiss).toBe(true);
  });
});

describe("banner texts", () => {
  it("counts down whole seconds, rounded up, and says now once the deadline passed", () => {
    const g: Guard = { phase: "reverting", deadline: 60_000, reason: "A new connection to h:22 was refused or timed out." };
    expect(bannerView(g, 0)?.heading).toBe("Reverting in 60 s");
    expect(bannerView(g, 58_001)?.heading).toBe("Reverting in 2 s");
    expect(bannerView(g, 59_999)?.heading).toBe("Reverting in 1 s");
    expect(bannerView(g, 60_000)?.heading).toBe("Reverting now…");
    expect(bannerView(g, 90_000)?.heading).toBe("Reverting now…");
    expect(bannerView(g, 0)?.text).toBe(`A new connection to h:22 was refused or timed out. ${REVERTING_TEXT}`);
    expect(bannerView(g, 0)?.dismiss).toBe(false);
  });

  it("has a heading, tone and dismiss rule per phase", () => {
    expect(bannerView(idle, 0)).toBeNull();
    expect(bannerView(working, 0)).toMatchObject({ tone: "accent", heading: "Applying: Enable firewall…", dismiss: false });
    expect(bannerView({ phase: "verified", text: "ok" }, 0)).toMatchObject({ tone: "ok", heading: "Keeping changes… verified", dismiss: true });
    expect(bannerView({ phase: "reverted", text: "r" }, 0)).toMatchObject({ tone: "warn", heading: "Change reverted", dismiss: true });
    expect(bannerView({ phase: "failed", text: "f" }, 0)).toMatchObject({ tone: "bad", heading: "Change not applied", dismiss: true });
  });
});
