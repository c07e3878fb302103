// Where the frame opens the assistant dialog: at most one open request, so at most one dialog.
import { Store } from "./store";

export interface AssistantRequest {
  serverId: string;
  question?: string;
  attachment?: string;
  attachmentTitle?: string;
  autoSend?: boolean;
}

export const assistantStore = new Store<{ request: AssistantRequest | null }>({ request: null });

export function openAssistant(request: AssistantRequest): void {
  assistantStore.set({ request });
}

export function closeAssistant(): void {
  assistantStore.set({ request: null });
}
