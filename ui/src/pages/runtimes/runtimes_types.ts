// The types the runtimes page and its panels hand each other.
import type { ReactNode } from "react";
import type { RuntimeScan } from "../../api/runtimes";

export interface Confirm {
  title: string;
  message: ReactNode;
  label: string;
  danger: boolean;
  run: () => void;
}

export type RunTask = (key: string, start: () => Promise<string>, followUp?: (ok: boolean) => void) => Promise<void>;

export interface PhpContext {
  serverId: string;
  scan: RuntimeScan;
  busy: ReadonlySet<string>;
  mark: (key: string, on: boolean) => void;
  runTask: RunTask;
  setConfirm: (confirm: Confirm | null) => void;
  rescan: () => void;
}
