// The one server-form request: a server to edit, a new server, or none.
import type { Server } from "../api/servers";
import { Store } from "./store";

export const serverFormStore = new Store<{ request: { server: Server | null } | null }>({ request: null });

export function openServerForm(server: Server | null = null): void {
  serverFormStore.set({ request: { server } });
}

export function closeServerForm(): void {
  serverFormStore.set({ request: null });
}
