// Answers the back end's "quit-requested": lists what would be lost, asks once, then quits.
import { appApi } from "../api/app";
import { confirmDialog, listen } from "../ipc";
import { settingsStore } from "./settings";
import { runningCount, taskStore } from "./tasks";
import { openTransactionCount, terminalSessions } from "./terminal_registry";
import { unsavedCount } from "./unsaved_edits";
import { viewStore } from "./view";

export interface QuitFacts {
  runningTasks: number;
  unsavedFiles: number;
  openTransactions: number;
  terminalServers: number;
  openTabs: number;
  // Undefined while the settings have not loaded: then the question is asked.
  askBeforeQuitting: boolean | undefined;
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function quitReasons(facts: QuitFacts): string[] {
  const reasons: string[] = [];
  if (facts.runningTasks > 0)
    reasons.push(`${counted(facts.runningTasks, "task is", "tasks are")} still running and will be stopped`);
  if (facts.unsavedFiles > 0) reasons.push(`${counted(facts.unsavedFiles, "file has", "files have")} unsaved edits`);
  if (facts.openTransactions > 0)
    reasons.push(
      `${counted(facts.openTransactions, "database transaction is", "database transactions are")} not committed and will be rolled back`,
    );
  if (facts.askBeforeQuitting !== false) {
    if (facts.terminalServers > 0) reasons.push("terminal shells are still running");
    if (facts.openTabs > 0) reasons.push(`${counted(facts.openTabs, "tab is", "tabs are")} open`);
  }
  return reasons;
}

export function currentQuitReasons(): string[] {
  return quitReasons({
    runningTasks: runningCount(taskStore.get().tasks),
    unsavedFiles: unsavedCount(),
    openTransactions: openTransactionCount(),
    terminalServers: terminalSessions.servers().length,
    openTabs: viewStore.get().tabs.length,
    askBeforeQuitting: settingsStore.get().settings?.askBeforeQuitting,
  });
}

export function quitMessage(reasons: string[]): string {
  const text = reasons.join(", ");
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
}

let asking = false;

export async function confirmQuit(): Promise<void> {
  if (asking) return;
  const reasons = currentQuitReasons();
  if (reasons.length === 0) {
    await appApi.quit().catch(() => {});
    return;
  }
  asking = true;
  let yes = false;
  try {
    yes = await confirmDialog(quitMessage(reasons), {
      title: "Quit Quarn?",
      kind: "warning",
      okLabel: "Quit",
      cancelLabel: "Cancel",
    });
  } finally {
    asking = false;
  }
  if (yes) await appApi.quit().catch(() => {});
}

export function startQuit(): Promise<unknown> {
  return listen("quit-requested", () => void confirmQuit());
}
