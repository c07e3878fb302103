// The open shells of every terminal page: the snippets panel sends text to a server's current
// shell through it, and the quit confirmation asks whether shells are open.
export interface TerminalSession {
  serverId: string | null;
  send(text: string): void;
  focus(): void;
  search?: unknown;
}

const sessions = new Map<number, TerminalSession>();
const current = new Map<string, number>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

export const terminalSessions = {
  register(key: number, session: TerminalSession): void {
    sessions.set(key, session);
    if (session.serverId !== null && !current.has(session.serverId)) current.set(session.serverId, key);
    changed();
  },
  unregister(key: number): void {
    const session = sessions.get(key);
    if (!session) return;
    sessions.delete(key);
    const serverId = session.serverId;
    if (serverId !== null && current.get(serverId) === key) {
      const other = [...sessions].find(([, s]) => s.serverId === serverId);
      if (other) current.set(serverId, other[0]);
      else current.delete(serverId);
    }
    changed();
  },
  setActive(serverId: string | null, key: number): void {
    if (serverId !== null && sessions.get(key)?.serverId === serverId) current.set(serverId, key);
  },
  // Sends to the server's current shell; false when it has none.
  send(serverId: string, text: string): boolean {
    const key = current.get(serverId);
    const session = key === undefined ? undefined : sessions.get(key);
    if (!session) return false;
    session.send(text);
    return true;
  },
  focus(serverId: string): void {
    const key = current.get(serverId);
    if (key !== undefined) sessions.get(key)?.focus();
  },
  get(key: number): TerminalSession | undefined {
    return sessions.get(key);
  },
  servers(): string[] {
    return [...current.keys()];
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

// Open database transactions, reported by the database client while it has any.
let transactionCounter: () => number = () => 0;

export function registerTransactionCounter(counter: () => number): void {
  transactionCounter = counter;
}

export function openTransactionCount(): number {
  return transactionCounter();
}
