// A scripted back end for tests: answers each command from a table, records every call.
import { dispatch } from "../ipc/bridge";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBackend {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  emit(event: string, payload: unknown): void;
  sent(cmd: string): Record<string, unknown>[];
}

// An answer that throws rejects the call with what was thrown.
export function installBackend(answers: Record<string, Answer> = {}): FakeBackend {
  const backend: FakeBackend = {
    calls: [],
    answers,
    emit: (event, payload) => dispatch({ kind: "event", event, payload }),
    sent: (cmd) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  window.webkit = {
    messageHandlers: {
      quarn: {
        postMessage(text: string) {
          const { id, cmd, args } = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
          backend.calls.push({ cmd, args });
          const answer = backend.answers[cmd];
          queueMicrotask(() => {
            try {
              const value = answer ? answer(args) : null;
              Promise.resolve(value).then(
                (v) => dispatch({ kind: "reply", id, ok: true, value: v }),
                (e) => dispatch({ kind: "reply", id, ok: false, value: e }),
              );
            } catch (error) {
              dispatch({ kind: "reply", id, ok: false, value: error });
            }
          });
        },
      },
    },
  };
  return backend;
}

export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}

export interface Pending {
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

// An answer that waits until the test settles it, so that a test can answer calls in any order.
export function deferredAnswer(pending: Pending[]): Answer {
  return (args) => new Promise((resolve, reject) => pending.push({ args, resolve, reject }));
}
