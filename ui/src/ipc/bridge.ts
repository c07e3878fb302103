// The page's side of the bridge to the native back end. Requests go to the window's script
// message handler "quarn" as {"id","cmd","args"}; the back end answers through the one page
// function window.__quarn_dispatch with replies, events and channel messages.

export type Incoming =
  | { kind: "reply"; id: number; ok: boolean; value: unknown }
  | { kind: "event"; event: string; payload: unknown }
  | { kind: "channel"; channel: number; message: unknown }
  | { kind: "bytes"; channel: number; data: string };

export interface QuarnEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: QuarnEvent<T>) => void;
export type UnlistenFn = () => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quarn?: { postMessage(text: string): void } } };
    __quarn_dispatch?: (message: Incoming) => void;
    // Messages that arrived before this module was loaded (kept by the window's bootstrap script).
    __quarn_pending?: Incoming[];
  }
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

let nextRequestId = 1;
let nextChannelId = 1;
let nextListenerId = 1;
const pending = new Map<number, Pending>();
const channels = new Map<number, { deliver(message: unknown): void }>();
const listeners = new Map<string, Map<number, EventHandler<unknown>>>();
// Events the page must not miss while nothing listens yet (a link handed over during start-up):
// they are kept for the first listener.
const keptUntilListened = new Set(["deep-link://new-url"]);
const kept = new Map<string, unknown[]>();

// A per-call stream from the back end. Messages reach `onmessage` in the order they were sent;
// those that arrive before a handler is set are kept for it.
export class Channel<T = unknown> {
  readonly id: number;
  #handler?: (message: T) => void;
  #queue: T[] = [];

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    channels.set(this.id, this as { deliver(message: unknown): void });
    if (onmessage) this.onmessage = onmessage;
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
    const queued = this.#queue;
    this.#queue = [];
    for (const message of queued) handler(message);
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  deliver(message: T): void {
    if (this.#handler) this.#handler(message);
    else this.#queue.push(message);
  }

  // Later messages on this channel are dropped.
  close(): void {
    channels.delete(this.id);
  }

  // How the channel travels as a command argument.
  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }
}

export function decodeBase64(data: string): Uint8Array {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export function dispatch(message: Incoming): void {
  switch (message.kind) {
    case "reply": {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
      return;
    }
    case "event": {
      const handlers = listeners.get(message.event);
      if (!handlers) {
        if (keptUntilListened.has(message.event)) kept.set(message.event, [...(kept.get(message.event) ?? []), message.payload]);
        return;
      }
      for (const [id, handler] of [...handlers]) {
        handler({ event: message.event, id, payload: message.payload });
      }
      return;
    }
    case "channel":
      channels.get(message.channel)?.deliver(message.message);
      return;
    case "bytes":
      channels.get(message.channel)?.deliver(decodeBase64(message.data));
      return;
  }
}

// Half of a UTF-16 surrogate pair: JSON.stringify writes it as an escape that the back end's
// reader refuses, so such a call is failed here with a sentence.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

class BrokenText {
  constructor(readonly key: string) {}
}

function requestText(request: Record<string, unknown>): string {
  return JSON.stringify(request, (key: string, value: unknown) => {
    if (loneSurrogate.test(key) || (typeof value === "string" && loneSurrogate.test(value))) throw new BrokenText(key);
    return value;
  });
}

export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: Record<string, unknown>,
): Promise<T> {
  const handler = window.webkit?.messageHandlers?.quarn;
  if (!handler) return Promise.reject("The Quarn window is not available.");
  const id = nextRequestId++;
  const request: Record<string, unknown> = { id, cmd, args };
  if (options !== undefined) request.options = options;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      handler.postMessage(requestText(request));
    } catch (error) {
      pending.delete(id);
      if (error instanceof BrokenText) reject(`The text of \`${error.key}\` holds a broken character (half of a surrogate pair) and cannot be sent.`);
      else reject(error);
    }
  });
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListenerId++;
  const handlers = listeners.get(event) ?? new Map<number, EventHandler<unknown>>();
  listeners.set(event, handlers);
  handlers.set(id, handler as EventHandler<unknown>);
  const early = kept.get(event) ?? [];
  kept.delete(event);
  for (const payload of early) handler({ event, id, payload: payload as T });
  return () => {
    handlers.delete(id);
    if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
  };
}

// Takes over the page function from the bootstrap script and replays what it kept.
export function installBridge(): void {
  const early = window.__quarn_pending ?? [];
  window.__quarn_pending = [];
  window.__quarn_dispatch = dispatch;
  for (const message of early) dispatch(message);
}
