// Wrappers of the assistant's commands. The API key never comes back from the back end: the page
// only learns whether one is saved.
import { invoke } from "../ipc";

export interface AiCommand {
  command: string;
  purpose: string;
  changesSystem: boolean;
}

export interface AiAnswer {
  explanation: string;
  commands: AiCommand[];
}

export const aiApi = {
  model: () => invoke<string>("ai_model"),
  start: (conversationId: string, serverId: string) => invoke<null>("ai_start", { conversationId, serverId }),
  ask: (conversationId: string, text: string) => invoke<AiAnswer>("ai_ask", { conversationId, text }),
  end: (conversationId: string) => invoke<null>("ai_end", { conversationId }),
  keySaved: () => invoke<boolean>("ai_key_saved"),
};
