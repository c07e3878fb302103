import { beforeEach, describe, expect, it } from "vitest";
import type { AppSettings } from "../api/settings";
import { confirmQuit, quitMessage, quitReasons, type QuitFacts } from "./quit";
import { settingsStore } from "./settings";
import { taskStore } from "./tasks";
import { installBackend, settle, type FakeBackend } from "./test_backend";
import { initialViewState, viewStore } from "./view";

const none: QuitFacts = { runningTasks: 0, unsavedFiles: 0, openTransactions: 0, terminalServers: 0, openTabs: 0, askBeforeQuitting: true };

describe("quitReasons", () => {
  it.each([
    [{}, []],
    [{ runningTasks: 1, unsavedFiles: 1 }, ["1 task is still running and will be stopped", "1 file has unsaved edits"]],
    [{ runningTasks: 3, openTransactions: 2 }, ["3 tasks are still running and will be stopped", "2 database transactions are not committed and will be rolled back"]],
    [{ openTabs: 2, askBeforeQuitting: false }, []],
    [{ openTabs: 2 }, ["2 tabs are open"]],
    [{ openTabs: 1, terminalServers: 2, askBeforeQuitting: undefined }, ["terminal shells are still running", "1 tab is open"]],
    [{ unsavedFiles: 2, terminalServers: 1, askBeforeQuitting: false }, ["2 files have unsaved edits"]],
  ])("%j", (facts, reasons) => expect(quitReasons({ ...none, ...facts })).toEqual(reasons));

  it("joins the phrases into one sentence", () => {
    expect(quitMessage(["1 task is still running and will be stopped", "1 file has unsaved edits"])).toBe(
      "1 task is still running and will be stopped, 1 file has unsaved edits.",
    );
  });
});

describe("confirmQuit", () => {
  let backend: FakeBackend;
  let answer: (yes: boolean) => void;

  beforeEach(() => {
    backend = installBackend({
      app_quit: () => null,
      "plugin:dialog|message": () => new Promise((resolve) => (answer = resolve)),
    });
    viewStore.set(initialViewState());
    taskStore.set({ tasks: [] });
    settingsStore.set({ settings: { askBeforeQuitting: true } as AppSettings });
  });

  it("quits at once with nothing to lose", async () => {
    await confirmQuit();
    expect(backend.sent("plugin:dialog|message")).toEqual([]);
    expect(backend.sent("app_quit")).toHaveLength(1);
  });

  it("asks once while the dialog is open, and quits only when confirmed", async () => {
    viewStore.set({ tabs: ["a", "b"] });
    const first = confirmQuit();
    await settle();
    await confirmQuit();
    expect(backend.sent("plugin:dialog|message")).toEqual([
      { message: "2 tabs are open.", title: "Quit Quarn?", kind: "warning", okLabel: "Quit", cancelLabel: "Cancel" },
    ]);
    answer(false);
    await first;
    expect(backend.sent("app_quit")).toEqual([]);

    const second = confirmQuit();
    await settle();
    answer(true);
    await second;
    expect(backend.sent("plugin:dialog|message")).toHaveLength(2);
    expect(backend.sent("app_quit")).toHaveLength(1);
  });
});
