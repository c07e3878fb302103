// A stand-in for the window's script message handler: records what the page sends.
import { vi } from "vitest";

export interface SentRequest {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  options?: Record<string, unknown>;
}

export function installFakeTransport(): SentRequest[] {
  const sent: SentRequest[] = [];
  window.webkit = {
    messageHandlers: {
      quarn: { postMessage: vi.fn((text: string) => void sent.push(JSON.parse(text))) },
    },
  };
  return sent;
}
