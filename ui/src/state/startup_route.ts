// The route the back end names at start-up (only developer and test builds name one): "local"
// opens a local terminal; "snippets" starts server pages with their snippets panel shown; a
// route that asks for a scripted terminal start-up is kept until a terminal page takes it.
import { openLocalTerminal } from "./navigation";

let route: string | null = null;

function isTerminalScript(text: string): boolean {
  return ["split", "find:", "exit", "menu"].some((word) => text.includes(word));
}

export function openStartupRoute(reply: unknown): void {
  if (typeof reply !== "string") return;
  if (reply === "local") openLocalTerminal();
  else route = reply;
}

// The scripted start-up runs once: the first terminal page to ask gets it, later ones nothing.
export function takeTerminalScript(): string | null {
  if (route === null || !isTerminalScript(route)) return null;
  const taken = route;
  route = null;
  return taken;
}

export function snippetsShownAtStart(): boolean {
  return route === "snippets";
}
