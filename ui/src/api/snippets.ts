// Wrappers of the snippet commands: the saved list (or the built-in one) and its whole-list save.
import { invoke } from "../ipc";

export interface Snippet {
  id: string;
  title: string;
  command: string;
}

export const snippetsApi = {
  get: () => invoke<Snippet[]>("snippets_get"),
  save: (snippets: Snippet[]) => invoke<null>("snippets_save", { snippets }),
  recordBroadcast: (server: string, detail: string) =>
    invoke<null>("activity_record", { server, title: "Broadcast command", detail, kind: "task" }),
};
