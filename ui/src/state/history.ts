// The views shown so far, behind the back and forward actions.
const LIMIT = 50;

export class ViewHistory {
  entries: string[] = [];
  position = -1;

  record(view: string): void {
    if (this.entries[this.position] === view) return;
    this.entries = [...this.entries.slice(0, this.position + 1), view].slice(-LIMIT);
    this.position = this.entries.length - 1;
  }

  // The view one step away, skipping views that no longer exist; none past either end.
  move(step: 1 | -1, exists: (view: string) => boolean): string | null {
    for (let i = this.position + step; i >= 0 && i < this.entries.length; i += step) {
      if (!exists(this.entries[i])) continue;
      this.position = i;
      return this.entries[i];
    }
    return null;
  }
}
