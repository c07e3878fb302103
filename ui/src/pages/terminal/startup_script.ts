// The scripted start-up a developer route asks of a server's terminal page: a listing in the
// first shell, then (as the route's words say) a split, the shell's exit, the context menu and
// the find bar, each at its fixed time so that screenshots and recordings line up.
export interface StartupActions {
  // Text to the page's first shell.
  send(text: string): void;
  splitRight(): void;
  // The context menu of the page's first terminal screen, at this point from its top left corner.
  openMenu(left: number, top: number): void;
  // Activates the first tab and opens the find bar with this text.
  find(text: string): void;
}

export function runStartupScript(route: string, actions: StartupActions): void {
  const steps: [number, () => void][] = [[2500, () => actions.send("ls -l /etc | head -40\r")]];
  if (route.includes("split")) steps.push([3500, () => actions.splitRight()]);
  if (route.includes("exit")) steps.push([4000, () => actions.send("exit\r")]);
  if (route.includes("menu")) steps.push([4500, () => actions.openMenu(260, 120)]);
  const at = route.indexOf("find:");
  const needle = at < 0 ? "" : route.slice(at + "find:".length);
  if (needle !== "") steps.push([6000, () => actions.find(needle)]);
  for (const [delay, step] of steps) setTimeout(step, delay);
}
