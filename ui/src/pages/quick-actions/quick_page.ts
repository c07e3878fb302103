// The state that the Quick actions page, its sheets and the overview's card share for one server:
// the maintenance state, the update listing, the cleanup scan, the public address, the running
// jobs, the reboot watch, the open sheet and the open confirmation.
import { useCallback, useEffect, useRef, useState } from "react";
import { quickApi, type CleanupScan, type QuickState, type UpdatesInfo } from "../../api/quick";
import type { Server } from "../../api/servers";
import type { Task } from "../../api/tasks";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { useBusyKeys } from "../../state/busy_keys";
import { showTask, waitForTask } from "../../state/tasks";

export type SheetId = "updates" | "power" | "sshPort" | "sshLogin" | "fail2ban" | "hostname" | "timezone" | "swap" | "cleanup";

export interface Confirmation {
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
  run: () => void;
}

export interface QuickPage {
  server: Server;
  state: QuickState | null;
  canSudo: boolean;
  note: string | null;
  error: string | null;
  loading: boolean;
  publicIp: string | null;
  updates: UpdatesInfo | null;
  updatesError: string | null;
  updatesLoading: boolean;
  cleanup: CleanupScan | null;
  cleanupError: string | null;
  cleanupLoading: boolean;
  lastFreed: number | null;
  busy: ReadonlySet<string>;
  rebootWatch: string | null;
  sheet: SheetId | null;
  confirm: Confirmation | null;
  refreshState: () => Promise<void>;
  refreshAll: () => void;
  loadUpdates: (refresh: boolean) => Promise<void>;
  scanCleanup: (days: number) => Promise<void>;
  fetchPublicIp: () => void;
  setLastFreed: (bytes: number | null) => void;
  // The task as it ended; null when it could not be started.
  task: (key: string, start: () => Promise<string>) => Promise<Task | null>;
  action: (key: string, run: () => Promise<unknown>, success?: string) => Promise<boolean>;
  watchReboot: (mode: "reboot" | "poweroff") => void;
  openSheet: (sheet: SheetId | null) => void;
  ask: (confirm: Confirmation | null) => void;
}

// `publicIp: false` for a screen that shows no Public IP row (the overview's card): the address
// is then never asked, which spares the server a call to the outside service on every open.
export function useQuickPage(server: Server, { publicIp: wantsIp = true }: { publicIp?: boolean } = {}): QuickPage {
  const id = server.id;
  const [state, setState] = useState<QuickState | null>(null);
  const [canSudo, setCanSudo] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [publicIp, setPublicIp] = useState<string | null>(null);
  const [updates, setUpdates] = useState<UpdatesInfo | null>(null);
  const [updatesError, setUpdatesError] = useState<string | null>(null);
  const [updatesLoading, setUpdatesLoading] = useState(false);
  const [cleanup, setCleanup] = useState<CleanupScan | null>(null);
  const [cleanupError, setCleanupError] = useState<string | null>(null);
  const [cleanupLoading, setCleanupLoading] = useState(false);
  const [lastFreed, setLastFreed] = useState<number | null>(null);
  const { busy, mark } = useBusyKeys();
  const [rebootWatch, setRebootWatch] = useState<string | null>(null);
  const [sheet, setSheet] = useState<SheetId | null>(null);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const newestState = useNewestOnly();
  const newestUpdates = useNewestOnly();
  const newestScan = useNewestOnly();
  const newestIp = useNewestOnly();
  const listing = useRef(false);
  const ipAsked = useRef(false);
  const cleanupRef = useRef<CleanupScan | null>(null);
  cleanupRef.current = cleanup;
  const stateRef = useRef<QuickState | null>(null);
  stateRef.current = state;

  const refreshState = useCallback(async () => {
    const newest = newestState();
    setLoading(true);
    try {
      const reply = await quickApi.state(id);
      if (!newest()) return;
      setState(reply.state);
      setCanSudo(reply.canSudo);
      setNote(reply.note);
      setError(null);
    } catch (reason) {
      if (newest()) setError(errorText(reason));
    } finally {
      if (newest()) setLoading(false);
    }
  }, [id, newestState]);

  const loadUpdates = useCallback(
    async (refresh: boolean) => {
      if (listing.current) return;
      listing.current = true;
      setUpdatesLoading(true);
      const newest = newestUpdates();
      try {
        const info = await quickApi.updates(id, refresh);
        if (!newest()) return;
        setUpdates(info);
        setUpdatesError(null);
      } catch (reason) {
        if (newest()) setUpdatesError(errorText(reason));
      } finally {
        listing.current = false;
        setUpdatesLoading(false);
      }
    },
    [id, newestUpdates],
  );

  const scanCleanup = useCallback(
    async (days: number) => {
      const newest = newestScan();
      setCleanupLoading(true);
      try {
        const scan = await quickApi.cleanupScan(id, days);
        if (!newest()) return;
        setCleanup(scan);
        setCleanupError(null);
      } catch (reason) {
        if (newest()) setCleanupError(errorText(reason));
      } finally {
        if (newest()) setCleanupLoading(false);
      }
    },
    [id, newestScan],
  );

  const fetchPublicIp = useCallback(() => {
    const newest = newestIp();
    quickApi.publicIp(id).then(
      (address) => newest() && setPublicIp(address),
      () => {},
    );
  }, [id, newestIp]);

  const refreshAll = useCallback(() => {
    void refreshState().then(() => {
      void loadUpdates(false);
      void scanCleanup(cleanupRef.current?.tmpDays ?? 7);
    });
  }, [refreshState, loadUpdates, scanCleanup]);

  useEffect(() => {
    setState(null);
    setCanSudo(false);
    setNote(null);
    setError(null);
    setUpdates(null);
    setUpdatesError(null);
    setCleanup(null);
    setCleanupError(null);
    setPublicIp(null);
    setLastFreed(null);
    setSheet(null);
    setConfirm(null);
    ipAsked.current = false;
    void refreshState();
    void loadUpdates(false);
    void scanCleanup(7);
  }, [refreshState, loadUpdates, scanCleanup]);

  // The public address is asked once per opened server, as soon as a state has arrived.
  useEffect(() => {
    if (wantsIp && state && !ipAsked.current) {
      ipAsked.current = true;
      fetchPublicIp();
    }
  }, [wantsIp, state, fetchPublicIp]);


  const task = useCallback(
    async (key: string, start: () => Promise<string>) => {
      mark(key, true);
      try {
        const taskId = await start();
        showTask(taskId);
        return await waitForTask(taskId);
      } catch (reason) {
        toast(errorText(reason), "error");
        return null;
      } finally {
        mark(key, false);
      }
    },
    [mark],
  );

  const action = useCallback(
    async (key: string, run: () => Promise<unknown>, success?: string) => {
      mark(key, true);
      try {
        await run();
        if (success) toast(success, "ok");
        return true;
      } catch (reason) {
        toast(errorText(reason), "error");
        return false;
      } finally {
        mark(key, false);
      }
    },
    [mark],
  );

  const watchReboot = useCallback(
    (mode: "reboot" | "poweroff") => {
      if (mode !== "reboot") {
        setRebootWatch("Shutting down…");
        setTimeout(() => setRebootWatch(null), 8000);
        return;
      }
      setRebootWatch("Restarting, waiting for the server to come back…");
      quickApi
        .waitReboot(id, stateRef.current?.bootTime ?? 0)
        .catch(() => false)
        .then((back) => {
          setRebootWatch(null);
          if (back) {
            toast(`${server.name} finished restarting.`, "ok");
            refreshAll();
          } else {
            toast("The server has not answered for 5 minutes after the reboot. Reconnect once it is up.", "error");
          }
        });
    },
    [id, server.name, refreshAll],
  );

  return {
    server,
    state,
    canSudo,
    note,
    error,
    loading,
    publicIp,
    updates,
    updatesError,
    updatesLoading,
    cleanup,
    cleanupError,
    cleanupLoading,
    lastFreed,
    busy,
    rebootWatch,
    sheet,
    confirm,
    refreshState,
    refreshAll,
    loadUpdates,
    scanCleanup,
    fetchPublicIp,
    setLastFreed,
    task,
    action,
    watchReboot,
    openSheet: setSheet,
    ask: setConfirm,
  };
}
