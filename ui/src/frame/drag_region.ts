// The places that move the window (the top bar, the server tabs' strip and the lock screen): a
// press starts a move, and the second press of a double click maximises or restores the window
// instead of starting another move.
import { shellApi } from "../api/app";

export function pressDragRegion(e: { button: number; detail: number }): void {
  if (e.button !== 0) return;
  const asked = e.detail === 2 ? shellApi.toggleMaximize() : shellApi.startDragging();
  asked.catch(() => {});
}
