// The snippets panel's rules: filtering, the title of a saved snippet, and the broadcast texts.
import type { Snippet } from "../../api/snippets";

export function filterSnippets(snippets: Snippet[], filter: string): Snippet[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return snippets;
  return snippets.filter((s) => s.title.toLowerCase().includes(needle) || s.command.toLowerCase().includes(needle));
}

// The trimmed title, or the first 30 characters of the command when it is blank.
export function snippetTitle(title: string, command: string): string {
  const trimmed = title.trim();
  return trimmed !== "" ? trimmed : Array.from(command).slice(0, 30).join("");
}

export function upsertSnippet(list: Snippet[], edited: Snippet, newId: () => string): Snippet[] {
  if (edited.id !== "" && list.some((s) => s.id === edited.id)) return list.map((s) => (s.id === edited.id ? edited : s));
  return [...list, { ...edited, id: newId() }];
}

export function targetsLine(broadcast: boolean, names: string[]): string {
  if (!broadcast) return "Click to paste · ▶ to run in this shell";
  return `Goes to ${names.length} server${names.length === 1 ? "" : "s"}: ${names.join(", ")}`;
}

export function broadcastDetail(count: number, command: string): string {
  return `Sent to ${count} servers: ${command}`;
}
