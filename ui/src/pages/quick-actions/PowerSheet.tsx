// The power sheet: a scheduled shutdown and its cancelling, and restart or power off now, in some
// minutes or at a time of the server's clock.
import { useState } from "react";
import { quickApi, type PowerMode, type PowerWhen } from "../../api/quick";
import { InfoBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";
import { localDateTime } from "./quick_view";

type WhenKind = PowerWhen["kind"];

export function powerMessage(name: string, mode: PowerMode, kind: WhenKind, minutes: number, time: string): string {
  if (kind === "now")
    return mode === "reboot"
      ? `${name} restarts now. Every connection and running program is stopped; the server comes back by itself in a minute or two.`
      : `${name} shuts down now and stays off. It has to be started again from your provider's panel.`;
  const verb = mode === "reboot" ? "restart" : "shut down";
  const when = kind === "inMinutes" ? `in ${minutes} minutes` : `at ${time} (server time)`;
  return `${name} will ${verb} ${when}. Logged-in users get a warning.`;
}

export function PowerSheet({ page }: { page: QuickPage }) {
  const { state, server } = page;
  const [mode, setMode] = useState<PowerMode>("reboot");
  const [kind, setKind] = useState<WhenKind>("now");
  const [minutesText, setMinutesText] = useState("5");
  const [time, setTime] = useState("03:00");
  const [sending, setSending] = useState(false);
  const word = mode === "reboot" ? "Reboot" : "Power off";
  const minutes = Math.max(1, Math.floor(Number(minutesText)) || 1);
  const send = async () => {
    const when: PowerWhen = kind === "now" ? { kind } : kind === "inMinutes" ? { kind, minutes } : { kind, time };
    setSending(true);
    try {
      await quickApi.power(server.id, mode, when);
      if (kind === "now") {
        toast(mode === "reboot" ? `${server.name} is restarting.` : `${server.name} is shutting down.`, "info");
        page.watchReboot(mode);
        page.openSheet(null);
      } else {
        void page.refreshState();
        toast(`${word} scheduled.`, "ok");
      }
    } catch (reason) {
      toast(errorText(reason), "error");
    } finally {
      setSending(false);
    }
  };
  const scheduledWord = state?.scheduledMode === "reboot" ? "Reboot" : "Power off";
  return (
    <Modal
      title="Power"
      width={520}
      onClose={() => page.openSheet(null)}
      footer={
        <>
          <button className="button" onClick={() => page.openSheet(null)}>
            Close
          </button>
          <button
            className="button danger"
            disabled={sending || !page.canSudo}
            onClick={() =>
              page.ask({
                title: `${word} ${server.name}?`,
                message: powerMessage(server.name, mode, kind, minutes, time),
                confirmLabel: word,
                danger: true,
                run: () => void send(),
              })
            }
          >
            {sending && <Spinner />}
            {word}…
          </button>
        </>
      }
    >
      <AdminNote page={page} />
      {state?.scheduledAt !== null && state?.scheduledAt !== undefined && (
        <InfoBox>
          <div className="row">
            <span className="grow">
              {scheduledWord} scheduled for {localDateTime(state.scheduledAt)}.
            </span>
            <button
              className="button small danger"
              disabled={page.busy.has("cancel-shutdown")}
              onClick={() =>
                void page.action("cancel-shutdown", () => quickApi.cancelShutdown(server.id), "The scheduled shutdown was cancelled.").then(() => page.refreshState())
              }
            >
              Cancel it
            </button>
          </div>
        </InfoBox>
      )}
      {state?.rebootRequired && (
        <p className="warn-text">
          A restart is required{state.rebootPackages ? ` (needed by ${state.rebootPackages})` : ""}.
        </p>
      )}
      <div className="qa-form">
        <div className="qa-field">
          <label>Action</label>
          <div className="segmented" role="radiogroup" aria-label="Action">
            {(["reboot", "poweroff"] as const).map((m) => (
              <button key={m} role="radio" aria-checked={mode === m} className={mode === m ? "on" : ""} onClick={() => setMode(m)}>
                {m === "reboot" ? "Reboot" : "Power off"}
              </button>
            ))}
          </div>
        </div>
        <div className="qa-field">
          <label htmlFor="qa-when">When</label>
          <select id="qa-when" className="select" value={kind} onChange={(e) => setKind(e.target.value as WhenKind)}>
            <option value="now">Now</option>
            <option value="inMinutes">In … minutes</option>
            <option value="at">At a time (server clock)</option>
          </select>
          {kind === "inMinutes" && (
            <input className="input qa-number" type="number" min={1} aria-label="Minutes" value={minutesText} onChange={(e) => setMinutesText(e.target.value)} />
          )}
          {kind === "at" && <input className="input qa-number mono" aria-label="Time" placeholder="03:00" value={time} onChange={(e) => setTime(e.target.value)} />}
        </div>
        <span className="muted">Server time: {state?.serverTime ?? ""}</span>
      </div>
    </Modal>
  );
}
