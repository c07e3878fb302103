import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { cwdTitle, watchLocalCwd } from "./local_cwd";

describe("cwdTitle", () => {
  it.each([
    ["/home/ann", "/home/ann", "~"],
    ["/home/ann", "/home/ann/src/quarn", "quarn"],
    ["/home/ann", "/var/log/", "log"],
    ["/home/ann", "/", "/"],
    ["/home/ann", "//", "/"],
  ])("home %s, folder %s: %s", (home, cwd, title) => {
    expect(cwdTitle(home, cwd)).toBe(title);
  });
});

describe("watchLocalCwd", () => {
  let backend: FakeBackend;
  let answers: (string | null | Error)[];
  let id: string | null;
  let titles: string[];
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    answers = [];
    id = null;
    titles = [];
    backend = installBackend({
      terminal_cwd: () => {
        const next = answers.shift() ?? null;
        if (next instanceof Error) throw next.message;
        return next;
      },
    });
    stop = watchLocalCwd(() => id, (title) => titles.push(title));
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const tick = async () => {
    await vi.advanceTimersByTimeAsync(2000);
  };

  it("asks every 2 s once the shell has an id, takes the first folder as home, and skips failures and nulls", async () => {
    await tick();
    expect(backend.sent("terminal_cwd")).toEqual([]);
    id = "local-1";
    answers = ["/home/ann", null, new Error("Terminal not found"), "/home/ann/src", "/home/ann"];
    for (let i = 0; i < 5; i++) await tick();
    expect(backend.sent("terminal_cwd")).toEqual(Array(5).fill({ id: "local-1" }));
    expect(titles).toEqual(["~", "src", "~"]);
  });

  it("asks nothing while the window is hidden and drops an answer that comes after the stop", async () => {
    id = "local-1";
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await tick();
    expect(backend.sent("terminal_cwd")).toEqual([]);
    hidden.mockRestore();
    const asked: Pending[] = [];
    backend.answers.terminal_cwd = deferredAnswer(asked);
    await tick();
    expect(asked).toHaveLength(1);
    stop();
    asked[0].resolve("/tmp");
    await vi.advanceTimersByTimeAsync(4000);
    expect(asked).toHaveLength(1);
    expect(titles).toEqual([]);
  });
});
