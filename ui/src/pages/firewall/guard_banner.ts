// The banner that follows a guarded firewall change: its phases, what an outcome makes of it,
// and the texts it shows.
import type { ApplyOutcome } from "../../api/firewall";

export type Guard =
  | { phase: "idle" }
  | { phase: "working" | "verified" | "reverted" | "failed"; text: string }
  | { phase: "reverting"; deadline: number; reason: string };

export type Notice = { text: string; kind: "ok" | "error" | "info" };

export interface PerformStep {
  guard: Guard;
  notice: Notice | null;
  lockout: { title: string; reason: string; offer?: "firewalldAllowSsh" } | null;
  watch: { rollbackId: string; deadline: number } | null;
  result: boolean;
}

// What the reply of a change does to the page; `before` is the banner when the reply arrived.
export function performStep(before: Guard, outcome: ApplyOutcome): PerformStep {
  const step: PerformStep = { guard: { phase: "idle" }, notice: null, lockout: null, watch: null, result: false };
  switch (outcome.kind) {
    case "done":
      step.notice = { text: `${outcome.title}: ${outcome.message}`, kind: "ok" };
      step.result = true;
      break;
    case "verified":
      step.guard = { phase: "verified", text: outcome.message };
      step.result = true;
      break;
    case "reverting":
      step.guard = { phase: "reverting", deadline: outcome.deadline, reason: outcome.reason };
      step.watch = { rollbackId: outcome.rollbackId, deadline: outcome.deadline };
      break;
    case "reverted":
      step.guard = { phase: "reverted", text: outcome.message };
      break;
    case "failed": {
      const text = `${outcome.title}: ${outcome.message}`;
      step.guard = before.phase === "working" ? { phase: "failed", text } : { phase: "idle" };
      step.notice = { text, kind: "error" };
      break;
    }
    case "lockout":
      step.lockout = { title: outcome.title, reason: outcome.reason, offer: outcome.offer };
      break;
    case "nothing":
      step.notice = { text: outcome.message, kind: "info" };
      break;
  }
  return step;
}

// The banner once the rollback watch answered, or its call failed (then with the call's message).
export function watchStep(answer: ApplyOutcome | { error: string }): Guard {
  if ("error" in answer) return { phase: "failed", text: answer.error };
  if (answer.kind === "reverted") return { phase: "reverted", text: answer.message };
  return { phase: "failed", text: "message" in answer ? answer.message : "" };
}

export function remainingSeconds(deadline: number, now: number): number {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

export interface BannerView {
  tone: "accent" | "ok" | "warn" | "bad";
  heading: string;
  text: string;
  dismiss: boolean;
}

export const REVERTING_TEXT =
  "The change was not confirmed, so the rollback job already scheduled on the server will restore the previous firewall state by itself. You do not need to do anything; existing connections stay open.";

export function bannerView(guard: Guard, now: number): BannerView | null {
  switch (guard.phase) {
    case "idle":
      return null;
    case "working":
      return {
        tone: "accent",
        heading: guard.text,
        text: "The server restores the previous firewall state on its own unless Quarn confirms that SSH still works.",
        dismiss: false,
      };
    case "verified":
      return { tone: "ok", heading: "Keeping changes\u2026 verified", text: guard.text, dismiss: true };
    case "reverting": {
      const left = remainingSeconds(guard.deadline, now);
      return {
        tone: "warn",
        heading: left > 0 ? `Reverting in ${left} s` : "Reverting now\u2026",
        text: `${guard.reason} ${REVERTING_TEXT}`,
        dismiss: false,
      };
    }
    case "reverted":
      return { tone: "warn", heading: "Change reverted", text: guard.text, dismiss: true };
    case "failed":
      return { tone: "bad", heading: "Change not applied", text: guard.text, dismiss: true };
  }
}
