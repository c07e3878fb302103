// Sending a signal: the confirmations (two for a protected process), then the call and its notice.
import { useRef, useState } from "react";
import { processesApi, type ProcessInfo, type ProcessSignal } from "../../api/processes";
import { ConfirmModal } from "../../frame/dialogs";
import { errorText, toast } from "../../ipc";
import { signalLabel, signalNoticeKind, signalSteps, type SignalStep } from "./process_rules";

interface Pending {
  process: ProcessInfo;
  signal: ProcessSignal;
  steps: SignalStep[];
  index: number;
}

export interface SignalFlow {
  ask: (process: ProcessInfo, signal: ProcessSignal, protectedPids: readonly number[]) => void;
  inFlight: number | null;
  dialog: React.ReactNode;
}

export function useSignalFlow(serverId: string, login: string, afterSignal: () => void): SignalFlow {
  const [pending, setPending] = useState<Pending | null>(null);
  const [inFlight, setInFlight] = useState<number | null>(null);
  // Confirming a first step closes that dialog and opens the next in the same turn.
  const advancing = useRef(false);

  const send = (process: ProcessInfo, signal: ProcessSignal) => {
    setInFlight(process.pid);
    processesApi
      .signal(serverId, process, signal)
      .then(
        (outcome) => toast(`${outcome.title}: ${outcome.message}`, signalNoticeKind(outcome.level)),
        (reason) => toast(`${signalLabel(signal)} failed for ${process.name}: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        setInFlight(null);
        afterSignal();
      });
  };

  const step = pending?.steps[pending.index];
  const dialog =
    pending && step ? (
      <ConfirmModal
        key={pending.index}
        title={step.title}
        message={<span className="pre-line">{step.message}</span>}
        confirmLabel={step.button}
        danger={step.danger}
        onConfirm={() => {
          if (pending.index + 1 < pending.steps.length) {
            advancing.current = true;
            setPending({ ...pending, index: pending.index + 1 });
          } else send(pending.process, pending.signal);
        }}
        onClose={() => {
          if (advancing.current) advancing.current = false;
          else setPending(null);
        }}
      />
    ) : null;

  return {
    ask: (process, signal, protectedPids) => setPending({ process, signal, steps: signalSteps(process, signal, protectedPids, login), index: 0 }),
    inFlight,
    dialog,
  };
}
