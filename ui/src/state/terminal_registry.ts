// Open remote terminals by server, kept by the terminal page; the quit confirmation reads it.
export const terminalRegistry = {
  servers: new Set<string>(),
};

// Open database transactions, reported by the database client while it has any.
let transactionCounter: () => number = () => 0;

export function registerTransactionCounter(counter: () => number): void {
  transactionCounter = counter;
}

export function openTransactionCount(): number {
  return transactionCounter();
}
