// What the Databases page hands to its card and sections: the detection, the engine shown, its
// listing, and the page's shared operations.
import { createContext, useContext, useEffect } from "react";
import type { DbDetection, DbEngine, DbEngineRecord, DbListing } from "../../api/databases";
import type { Server } from "../../api/servers";

export interface ListingState {
  data: DbListing | null;
  error: string | null;
  needsAuth: boolean;
  loading: boolean;
}

export const emptyListing: ListingState = { data: null, error: null, needsAuth: false, loading: false };

export interface Confirmation {
  title: string;
  message: string;
  label: string;
  danger?: boolean;
  action: () => void;
}

export interface DbPageContext {
  server: Server;
  detection: DbDetection;
  canSudo: boolean;
  signedIn: Partial<Record<string, string>>;
  installBlockers: Partial<Record<DbEngine, string>>;
  engine: DbEngine;
  record: DbEngineRecord;
  listing: ListingState;
  showSystem: boolean;
  confirm: (c: Confirmation) => void;
  reload: (quiet?: boolean) => void;
  refresh: () => Promise<void>;
  fail: (error: unknown) => string;
  task: (start: () => Promise<string>) => Promise<boolean>;
  busy: ReadonlySet<string>;
  mark: (mark: string, on: boolean) => void;
  openSignIn: (engine: DbEngine) => void;
  openUninstall: (engine: DbEngine) => void;
  // Forgets an engine's listing, as after its removal.
  dropListing: (engine: DbEngine) => void;
  // Registers an open dialog of the databases-and-users section; answers its clean-up.
  dialogOpened: () => () => void;
}

export const PageCtx = createContext<DbPageContext | null>(null);
export const usePage = (): DbPageContext => useContext(PageCtx)!;

// Holds the page's polling back while the calling dialog is open.
export function useCountedDialog(): void {
  const { dialogOpened } = usePage();
  useEffect(() => dialogOpened(), [dialogOpened]);
}
