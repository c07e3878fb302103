// A local shell's tab follows the shell's current folder: "~" at home, else the folder's own name.
import { terminalsApi } from "../../api/terminals";

export const CWD_POLL_MS = 2000;

export function cwdTitle(home: string, cwd: string): string {
  if (cwd === home) return "~";
  const parts = cwd.split("/").filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "/";
}

// Asks every 2 s while the shell has an id and the window is shown; the first folder answered is
// taken as home. Returns the stop function; an answer that comes after it is ignored.
export function watchLocalCwd(currentId: () => string | null, onTitle: (title: string) => void): () => void {
  let home: string | null = null;
  let stopped = false;
  const timer = setInterval(() => {
    const id = currentId();
    if (!id || document.visibilityState !== "visible") return;
    terminalsApi
      .cwd(id)
      .catch(() => null)
      .then((cwd) => {
        if (stopped || cwd === null) return;
        if (home === null) home = cwd;
        onTitle(cwdTitle(home, cwd));
      });
  }, CWD_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
