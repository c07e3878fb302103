// Keys reach the shell in the order they were typed. The back end runs commands on a pool of
// threads, so two writes sent at once can reach the channel in either order (under load a key
// typed early showed up a dozen keys later). One write per terminal is in flight; what is typed
// meanwhile goes out, joined, with the next one.
export function orderedInput(send: (id: string, data: string) => Promise<unknown>): (id: string, data: string) => void {
  const queue: { id: string; data: string }[] = [];
  let busy = false;

  async function pump() {
    busy = true;
    while (queue.length > 0) {
      const { id, data } = queue.shift()!;
      try {
        await send(id, data);
      } catch {
        // A shell that is gone: its exit line already says so.
      }
    }
    busy = false;
  }

  return (id, data) => {
    const last = queue[queue.length - 1];
    if (last && last.id === id) last.data += data;
    else queue.push({ id, data });
    if (!busy) void pump();
  };
}
