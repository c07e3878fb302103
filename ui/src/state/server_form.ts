// The one server-form request: a server to edit, a new server, or none.
import type { Server } from "../api/servers";
import { Store } from "./store";

export interface ServerFormRequest {
  server: Server | null;
  // Each opening starts a fresh form.
  seq: number;
}

export const serverFormStore = new Store<{ request: ServerFormRequest | null }>({ request: null });

let seq = 0;

export function openServerForm(server: Server | null = null): void {
  serverFormStore.set({ request: { server, seq: ++seq } });
}

export function closeServerForm(): void {
  serverFormStore.set({ request: null });
}
