// A minimal observable store: screens read it through useStore, operations change it with set.
import { useSyncExternalStore } from "react";

type Listener = () => void;

export class Store<T extends object> {
  #state: T;
  #listeners = new Set<Listener>();

  constructor(initial: T) {
    this.#state = initial;
  }

  get = (): T => this.#state;

  set = (patch: Partial<T> | ((state: T) => Partial<T>)): void => {
    const change = typeof patch === "function" ? patch(this.#state) : patch;
    this.#state = { ...this.#state, ...change };
    for (const listener of [...this.#listeners]) listener();
  };

  subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
}

export function useStore<T extends object>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}
